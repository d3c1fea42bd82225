# json/: the JSON reader and writer and the record mapping.
target_sources(zanfold_core PRIVATE
  src/json/error_texts.cpp
  src/json/number_text.cpp
  src/json/text_reader.cpp
  src/json/value.cpp
  src/json/writer.cpp)

if(BUILD_TESTING)
zanfold_test(json_tests
  SOURCES
    tests/json/json_test.cpp
    tests/json/logging_test.cpp
  LIBS zanfold_core)

zanfold_bench(json_bench
  SOURCES bench/json_bench.cpp
  LIBS zanfold_core)
# The benchmark also measures simdjson's DOM parse of its document, for scale, when it is installed.
find_package(simdjson QUIET)
if(simdjson_FOUND)
  target_link_libraries(json_bench PRIVATE simdjson::simdjson)
  target_compile_definitions(json_bench PRIVATE ZANFOLD_BENCH_SIMDJSON=1)
endif()
endif()
