# Canvas records (src/blocks) and the canvas file (src/persist) of the core library.
target_sources(zanfold_core PRIVATE
  src/blocks/agent.cpp
  src/blocks/geometry.cpp
  src/persist.cpp)

zanfold_test(zanfold_records_tests
  SOURCES tests/records/records_test.cpp tests/records/persist_test.cpp
  LIBS zanfold_core)
