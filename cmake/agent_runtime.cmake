# Group "agent-runtime": starting agent blocks' children and submitting their prompts.
target_sources(zanfold_app PRIVATE
  src/app/agent_ops.cpp
  src/app/agent_runtime.cpp
)

zanfold_test(agent_runtime_test
  SOURCES
    tests/agent_runtime/agent_runtime_test.cpp
    tests/agent_runtime/agent_ops_test.cpp
  LIBS zanfold_app)
add_dependencies(agent_runtime_test fake_pi)
target_compile_definitions(agent_runtime_test PRIVATE ZANFOLD_FAKE_PI="$<TARGET_FILE:fake_pi>")
