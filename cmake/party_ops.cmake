# Group "party-ops": the host's party state (project files, blocks built for guests, file search)
# and the shared party operations of a window.
target_sources(zanfold_app PRIVATE
  src/app/host_state.cpp
  src/app/party_ops.cpp)

zanfold_test(party_ops_tests
  SOURCES
    tests/party_ops/host_state_test.cpp
  LIBS zanfold_app)
