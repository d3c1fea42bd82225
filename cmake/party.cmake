# Group "party": the relay wire (src/party), the relay client, the `zanfold-relay` server program,
# their tests and the relay benchmark.

# The wire records need no Qt Gui; the client lives on the run time's sockets.
target_sources(zanfold_core PRIVATE
  src/party/frame.cpp
  src/party/relay.cpp)
target_sources(zanfold_app PRIVATE
  src/party/client.cpp)

# zanfold-relay: our party relay. It shares the wire's JSON layer with the app.
add_executable(zanfold-relay
  src/bin/zanfold_relay/main.cpp
  src/bin/zanfold_relay/relay_protocol.cpp
  src/bin/zanfold_relay/relay_server.cpp)
target_link_libraries(zanfold-relay PRIVATE zanfold_core Qt6::Network Qt6::WebSockets zanfold_warnings)

zanfold_test(party_tests
  SOURCES
    tests/party/wire_test.cpp
    tests/party/client_test.cpp
    tests/party/relay_process.cpp
  LIBS zanfold_app)
add_dependencies(party_tests zanfold-relay)
target_compile_definitions(party_tests PRIVATE ZANFOLD_RELAY_EXE="$<TARGET_FILE:zanfold-relay>")

zanfold_bench(party_bench
  SOURCES bench/party_bench.cpp tests/party/relay_process.cpp
  LIBS zanfold_app)
add_dependencies(party_bench zanfold-relay)
target_compile_definitions(party_bench PRIVATE ZANFOLD_RELAY_EXE="$<TARGET_FILE:zanfold-relay>")
