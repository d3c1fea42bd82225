# Group "party-ops": the host's party state (project files, blocks built for guests, file search)
# and the shared party operations of a window.
target_sources(zanfold_app PRIVATE
  src/app/host_state.cpp
  src/app/party_ops.cpp
  src/app/party_lifecycle.cpp)

zanfold_test(party_ops_tests
  SOURCES
    tests/party_ops/host_state_test.cpp
    tests/party_ops/party_ops_test.cpp
    tests/party_ops/party_lifecycle_test.cpp
    tests/party/relay_process.cpp
  LIBS zanfold_app)
# The party tests run a real relay.
add_dependencies(party_ops_tests zanfold-relay)
target_compile_definitions(party_ops_tests PRIVATE ZANFOLD_RELAY_EXE="$<TARGET_FILE:zanfold-relay>")
