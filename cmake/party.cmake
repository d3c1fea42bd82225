# party/: the relay wire (frames and relay messages, which zanfold-relay shares), the relay client
# and the host's party state.
target_sources(zanfold_core PRIVATE
  src/party/frame.cpp
  src/party/relay.cpp)
target_sources(zanfold_app PRIVATE
  src/party/client.cpp
  src/party/host_state.cpp)

if(BUILD_TESTING)
# The tests that run a real relay share its start-up helper.
add_library(relay_process_support OBJECT tests/support/relay_process.cpp)
target_link_libraries(relay_process_support PRIVATE zanfold_core zanfold_warnings)
target_include_directories(relay_process_support PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(relay_process_support PRIVATE ZANFOLD_RELAY_EXE="$<TARGET_FILE:zanfold-relay>")

zanfold_test(party_tests
  SOURCES
    tests/party/client_test.cpp
    tests/party/host_state_test.cpp
    tests/party/relay_limits_test.cpp
    tests/party/relay_proxy_test.cpp
    tests/party/relay_state_test.cpp
    tests/party/wire_test.cpp
    $<TARGET_OBJECTS:relay_process_support>
  LIBS zanfold_app)
add_dependencies(party_tests zanfold-relay)

zanfold_bench(party_bench
  SOURCES bench/party_bench.cpp $<TARGET_OBJECTS:relay_process_support>
  LIBS zanfold_app)
add_dependencies(party_bench zanfold-relay)
endif()
