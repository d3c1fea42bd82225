# Settings, providers, agent session log, logging, performance flag and the secret store.
target_sources(zanfold_core PRIVATE
  src/env.cpp
  src/logging.cpp
  src/perf.cpp)

zanfold_test(zanfold_logging_tests
  SOURCES tests/logging/logging_test.cpp tests/logging/perf_test.cpp
  LIBS zanfold_core)
