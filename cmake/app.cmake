# app/: a window's Workspace and its operation modules.
set(ZANFOLD_DEFAULT_RELAY_URL "wss://relay.zanfold.app" CACHE STRING
  "the party relay that the party dialog offers and a party started without a choice uses")

target_sources(zanfold_app PRIVATE
  src/app/agent_block_ops.cpp
  src/app/agent_ops.cpp
  src/app/agent_runtime.cpp
  src/app/canvas_changes.cpp
  src/app/canvas_input.cpp
  src/app/anchored_comments.cpp
  src/app/block_geometry.cpp
  src/app/canvas_file_ops.cpp
  src/app/canvas_writer.cpp
  src/app/canvas_loader.cpp
  src/app/canvas_ops.cpp
  src/app/commands.cpp
  src/app/comments.cpp
  src/app/control_ops.cpp
  src/app/creator.cpp
  src/app/creator_ops.cpp
  src/app/definitions.cpp
  src/app/fuzzy_search.cpp
  src/app/model_catalog.cpp
  src/app/palette_ops.cpp
  src/app/party_lifecycle.cpp
  src/app/party_ops.cpp
  src/app/party_pump.cpp
  src/app/minimap.cpp
  src/app/render/minimap.cpp
  src/app/render/overlay.cpp
  src/app/render/party.cpp
  src/app/party_routing.cpp
  src/app/placement.cpp
  src/app/projects.cpp
  src/app/settings_ops.cpp
  src/app/render/agent_body.cpp
  src/app/render/agent_menus.cpp
  src/app/render/block_frame.cpp
  src/app/render/comments_sidebar.cpp
  src/app/render/context_menus.cpp
  src/app/render/creator.cpp
  src/app/render/grid.cpp
  src/app/render/icons.cpp
  src/app/render/kit.cpp
  src/app/render/palette.cpp
  src/app/render/root.cpp
  src/app/render/sync_debug.cpp
  src/app/render/settings.cpp
  src/app/render/title.cpp
  src/app/state.cpp
  src/app/text_fields.cpp
  src/app/view_ops.cpp
  src/app/look.cpp
  src/app/workspace.cpp)
set_source_files_properties(src/app/state.cpp PROPERTIES
  COMPILE_DEFINITIONS "ZANFOLD_DEFAULT_RELAY_URL=\"${ZANFOLD_DEFAULT_RELAY_URL}\"")

if(BUILD_TESTING)
zanfold_test(app_tests
  SOURCES
    tests/app/agent_block_ops_test.cpp
    tests/app/agent_end_to_end_test.cpp
    tests/app/agent_ops_test.cpp
    tests/app/agent_runtime_test.cpp
    tests/app/block_geometry_test.cpp
    tests/app/canvas_changes_test.cpp
    tests/app/canvas_ops_test.cpp
    tests/app/canvas_loader_test.cpp
    tests/app/canvas_save_test.cpp
    tests/app/comments_test.cpp
    tests/app/control_ops_test.cpp
    tests/app/creator_test.cpp
    tests/app/definitions_test.cpp
    tests/app/fuzzy_search_test.cpp
    tests/app/palette_ops_test.cpp
    tests/app/mcp_end_to_end_test.cpp
    tests/app/readme_test.cpp
    tests/app/party_lifecycle_test.cpp
    tests/app/party_ops_test.cpp
    tests/app/party_pump_test.cpp
    tests/app/party_window_test.cpp
    tests/app/render/agent_body_test.cpp
    tests/app/render/agent_menus_test.cpp
    tests/app/render/band_paint_test.cpp
    tests/app/render/block_frame_test.cpp
    tests/app/render/block_layers_test.cpp
    tests/app/render/commands_test.cpp
    tests/app/render/comments_sidebar_test.cpp
    tests/app/render/context_menus_test.cpp
    tests/app/render/creator_test.cpp
    tests/app/render/grid_test.cpp
    tests/app/render/kept_frames_test.cpp
    tests/app/render/handlers_test.cpp
    tests/app/render/images_test.cpp
    tests/app/render/model_catalog_test.cpp
    tests/app/render/kit_test.cpp
    tests/app/render/long_text_test.cpp
    tests/app/render/minimap_test.cpp
    tests/app/render/overlay_test.cpp
    tests/app/render/palette_test.cpp
    tests/app/render/party_end_to_end_test.cpp
    tests/app/render/party_test.cpp
    tests/app/render/pointer_test.cpp
    tests/app/render/root_test.cpp
    tests/app/render/sync_debug_test.cpp
    tests/app/render/settings_test.cpp
    tests/app/render/title_test.cpp
    tests/app/workspace_test.cpp
    $<TARGET_OBJECTS:relay_process_support>
  LIBS zanfold_app)
# The party tests run a real relay, the agent tests the stand-in pi, the end-to-end test the MCP program.
add_dependencies(app_tests zanfold-relay fake_pi zanfold-mcp)
target_compile_definitions(app_tests PRIVATE
  ZANFOLD_FAKE_PI="$<TARGET_FILE:fake_pi>"
  ZANFOLD_MCP_BIN="$<TARGET_FILE:zanfold-mcp>"
  ZANFOLD_TEST_IMAGES_DIR="${CMAKE_BINARY_DIR}/test-images")

zanfold_bench(palette_bench
  SOURCES bench/palette_bench.cpp
  LIBS zanfold_app)

zanfold_bench(canvas_save_bench
  SOURCES bench/canvas_save_bench.cpp
  LIBS zanfold_app)

zanfold_bench(workspace_control_bench
  SOURCES bench/workspace_control_bench.cpp
  LIBS zanfold_app)

zanfold_bench(render_bench
  SOURCES bench/render_bench.cpp
  LIBS zanfold_app)

zanfold_bench(open_bench
  SOURCES bench/open_bench.cpp
  LIBS zanfold_app)

zanfold_bench(transcript_bench
  SOURCES bench/transcript_bench.cpp
  LIBS zanfold_app)

zanfold_bench(big_canvas_bench
  SOURCES bench/big_canvas_bench.cpp
  LIBS zanfold_app)
endif()
