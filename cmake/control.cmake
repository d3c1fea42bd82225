# Group "control": the async run time (src/rt), the control server and its
# records, git diffs and the project-path rule.
target_sources(zanfold_app PRIVATE
  src/rt/runtime.cpp
  src/rt/ui_task.cpp
)

zanfold_test(rt_test
  SOURCES tests/rt/rt_test.cpp
  LIBS zanfold_app)
