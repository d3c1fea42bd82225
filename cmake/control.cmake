# Group "control": the async run time (src/rt), the control server and its
# records, the private Unix-socket server it shares with the agent tool bridge,
# git diffs and the project-path rule.
target_sources(zanfold_app PRIVATE
  src/rt/runtime.cpp
  src/rt/ui_task.cpp
  src/git_diff.cpp
  src/project_paths.cpp
  src/control.cpp
  src/control_args.cpp
  src/control_server.cpp
  src/unix_socket_server.cpp
)

zanfold_test(rt_test
  SOURCES tests/rt/rt_test.cpp
  LIBS zanfold_app)

zanfold_test(control_test
  SOURCES
    tests/control/git_diff_test.cpp
    tests/control/project_paths_test.cpp
    tests/control/control_args_test.cpp
    tests/control/control_server_test.cpp
  LIBS zanfold_app)

zanfold_bench(control_bench
  SOURCES bench/control_bench.cpp
  LIBS zanfold_app)
