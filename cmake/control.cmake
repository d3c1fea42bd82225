# control/: the control socket's records, argument checks and server, and git diffs.
target_sources(zanfold_app PRIVATE
  src/control/block_record.cpp
  src/control/control_args.cpp
  src/control/control_server.cpp
  src/control/control_wire.cpp
  src/control/git_diff.cpp)

if(BUILD_TESTING)
zanfold_test(control_tests
  SOURCES
    tests/control/control_args_test.cpp
    tests/control/control_server_test.cpp
    tests/control/git_diff_test.cpp
  LIBS zanfold_app)

zanfold_bench(control_bench
  SOURCES bench/control_bench.cpp
  LIBS zanfold_app)
endif()
