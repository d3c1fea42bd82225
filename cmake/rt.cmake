# rt/: the async run time (its threads, channels, UI tasks and timers), the private Unix-socket
# server and the line RPC over it (rt/line_rpc.h, header only) shared by the control server and the
# agent tool bridge.
target_sources(zanfold_core PRIVATE
  src/rt/runtime.cpp
  src/rt/ui_task.cpp
  src/rt/unix_socket_server.cpp)

if(BUILD_TESTING)
zanfold_test(rt_tests
  SOURCES tests/rt/rt_test.cpp
  LIBS zanfold_core)
endif()
