# Settings, providers, agent session log, logging, performance flag and the secret store.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

target_sources(zanfold_core PRIVATE
  src/env.cpp
  src/file_io.cpp
  src/global_state.cpp
  src/logging.cpp
  src/perf.cpp
  src/providers.cpp
  src/secret_store.cpp
  src/session.cpp)
target_link_libraries(zanfold_core PRIVATE PkgConfig::LIBSECRET)

zanfold_test(zanfold_logging_tests
  SOURCES tests/logging/logging_test.cpp tests/logging/perf_test.cpp
  LIBS zanfold_core)

zanfold_test(zanfold_settings_tests
  SOURCES
    tests/settings/global_state_test.cpp
    tests/settings/providers_test.cpp
    tests/settings/secret_store_test.cpp
    tests/settings/session_test.cpp
  LIBS zanfold_core)

zanfold_bench(settings_bench
  SOURCES bench/settings_bench.cpp
  LIBS zanfold_core)
