# Group "workspace": a window's Workspace and its operation modules (canvas file and autosave,
# projects and drops, text fields, placement, anchored comments, the control commands).
set(ZANFOLD_DEFAULT_RELAY_URL "wss://relay.zanfold.app" CACHE STRING
  "the party relay that the party dialog offers and a party started without a choice uses")

target_sources(zanfold_app PRIVATE
  src/app/workspace.cpp
  src/app/state.cpp
  src/app/text_fields.cpp
  src/app/projects.cpp
  src/app/placement.cpp
  src/app/anchored_comments.cpp
  src/app/control_ops.cpp
)
set_source_files_properties(src/app/state.cpp PROPERTIES
  COMPILE_DEFINITIONS "ZANFOLD_DEFAULT_RELAY_URL=\"${ZANFOLD_DEFAULT_RELAY_URL}\"")

zanfold_test(workspace_test
  SOURCES
    tests/app/workspace_test.cpp
    tests/app/control_ops_test.cpp
    tests/app/mcp_end_to_end_test.cpp
  LIBS zanfold_app)
# The end-to-end test starts the MCP server program against the workspace's control socket.
add_dependencies(workspace_test zanfold-mcp)
target_compile_definitions(workspace_test PRIVATE ZANFOLD_MCP_BIN="$<TARGET_FILE:zanfold-mcp>")

zanfold_bench(workspace_control_bench
  SOURCES bench/workspace_control_bench.cpp
  LIBS zanfold_app)
