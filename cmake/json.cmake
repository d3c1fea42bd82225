# json/: the JSON reader and writer and the record mapping.
target_sources(zanfold_core PRIVATE
  src/json/error_texts.cpp
  src/json/number_text.cpp
  src/json/text_reader.cpp
  src/json/value.cpp
  src/json/writer.cpp)

zanfold_test(json_tests
  SOURCES tests/json/json_test.cpp
  LIBS zanfold_core)

zanfold_bench(json_bench
  SOURCES bench/json_bench.cpp
  LIBS zanfold_core)
