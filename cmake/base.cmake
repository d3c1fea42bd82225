# base/: the utilities every layer may use (UTF-8 text, environment, files, project paths, logging,
# the performance flag).
target_sources(zanfold_core PRIVATE
  src/base/env.cpp
  src/base/file_io.cpp
  src/base/logging.cpp
  src/base/perf.cpp
  src/base/project_paths.cpp
  src/base/text.cpp)

if(BUILD_TESTING)
zanfold_test(base_tests
  SOURCES
    tests/base/env_test.cpp
    tests/base/file_io_test.cpp
    tests/base/perf_test.cpp
    tests/base/project_paths_test.cpp
    tests/base/text_test.cpp
  LIBS zanfold_core)
endif()
