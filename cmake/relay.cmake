# bin/zanfold_relay/: our party relay. It shares the party wire's JSON layer with the app.
add_executable(zanfold-relay
  src/bin/zanfold_relay/host_bindings.cpp
  src/bin/zanfold_relay/main.cpp
  src/bin/zanfold_relay/relay_protocol.cpp
  src/bin/zanfold_relay/relay_server.cpp)
target_link_libraries(zanfold-relay PRIVATE zanfold_core Qt6::Network Qt6::WebSockets zanfold_warnings)
set_source_files_properties(src/bin/zanfold_relay/relay_server.cpp PROPERTIES
  COMPILE_DEFINITIONS "ZANFOLD_VERSION=\"${PROJECT_VERSION}\"")
