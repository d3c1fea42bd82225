# shell/: start-up and the command line, windows, menus, the About dialog and the updater, and the
# `zanfold` executable.
set(ZANFOLD_DOWNLOAD_URL "https://zanfold.app/download" CACHE STRING "the download page that update checks offer")

target_sources(zanfold_app PRIVATE
  src/shell/about.cpp
  src/shell/end_signals.cpp
  src/shell/menus.cpp
  src/shell/startup.cpp
  src/shell/updater.cpp
  src/shell/windows.cpp)
set_source_files_properties(src/shell/about.cpp PROPERTIES
  COMPILE_DEFINITIONS "ZANFOLD_VERSION=\"${PROJECT_VERSION}\"")
set_source_files_properties(src/shell/updater.cpp PROPERTIES
  COMPILE_DEFINITIONS "ZANFOLD_DOWNLOAD_URL=\"${ZANFOLD_DOWNLOAD_URL}\"")

add_executable(zanfold src/main.cpp)
target_link_libraries(zanfold PRIVATE zanfold_app zanfold_warnings)

if(BUILD_TESTING)
zanfold_test(shell_tests
  SOURCES
    tests/shell/canvas_open_test.cpp
    tests/shell/dialogs_test.cpp
    tests/shell/journey_test.cpp
    tests/shell/large_canvas_test.cpp
    tests/shell/menus_test.cpp
    tests/shell/minimap_memory_test.cpp
    tests/shell/next_frame_test.cpp
    tests/shell/one_press_test.cpp
    tests/shell/program_end_test.cpp
    tests/shell/startup_test.cpp
    tests/shell/two_core_bands_test.cpp
    tests/shell/window_layers_test.cpp
    tests/shell/windows_test.cpp
    tests/shell/xvfb_test.cpp
    tests/shell/zoomed_rows_test.cpp
    $<TARGET_OBJECTS:relay_process_support>
  LIBS zanfold_app
  # The windows store the agent key in the run's one private Secret Service, as the keyring tests do.
  LOCKS private-keyring)
# The program-end tests also run a party through the real relay and call zanfold-mcp.
add_dependencies(shell_tests zanfold fake_pi zanfold-relay zanfold-mcp)
target_compile_definitions(shell_tests PRIVATE ZANFOLD_EXE="$<TARGET_FILE:zanfold>"
  ZANFOLD_FAKE_PI="$<TARGET_FILE:fake_pi>"
  ZANFOLD_MCP_BIN="$<TARGET_FILE:zanfold-mcp>"
  ZANFOLD_TEST_IMAGES_DIR="${CMAKE_BINARY_DIR}/test-images")
endif()
