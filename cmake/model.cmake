# model/: the records and their files (geometry, blocks, agent transcripts, the canvas file, the
# application state, providers, the agent session log, the secret store, comment lines).
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

target_sources(zanfold_core PRIVATE
  src/model/agent_transcript.cpp
  src/model/canvas_file.cpp
  src/model/comment_lines.cpp
  src/model/geometry.cpp
  src/model/global_state.cpp
  src/model/language.cpp
  src/model/providers.cpp
  src/model/secret_store.cpp
  src/model/session_log.cpp)
target_link_libraries(zanfold_core PRIVATE PkgConfig::LIBSECRET)

if(BUILD_TESTING)
zanfold_test(model_tests
  SOURCES
    tests/model/canvas_file_test.cpp
    tests/model/comment_lines_test.cpp
    tests/model/global_state_test.cpp
    tests/model/language_test.cpp
    tests/model/providers_test.cpp
    tests/model/records_test.cpp
    tests/model/secret_store_test.cpp
    tests/model/session_log_test.cpp
  LIBS zanfold_core
  # The keyring tests share the run's one private Secret Service with the shell tests.
  LOCKS private-keyring)

zanfold_bench(settings_bench
  SOURCES bench/settings_bench.cpp
  LIBS zanfold_core)

# The kill test's helper: saves canvas or settings states in a loop until it is killed.
add_executable(save_loop tests/model/save_loop_main.cpp)
target_link_libraries(save_loop PRIVATE zanfold_core zanfold_warnings)
target_include_directories(save_loop PRIVATE ${CMAKE_SOURCE_DIR}/tests)

zanfold_test(save_kill_tests
  SOURCES tests/model/save_kill_test.cpp
  LIBS zanfold_core)
add_dependencies(save_kill_tests save_loop)
target_compile_definitions(save_kill_tests PRIVATE ZANFOLD_SAVE_LOOP_EXE="$<TARGET_FILE:save_loop>")
endif()
