# Syntax highlighting: the tree-sitter runtime and grammars (third_party/tree-sitter), the
# embedded queries, the highlight layer and the language choice of code blocks.
add_subdirectory(${CMAKE_SOURCE_DIR}/third_party/tree-sitter ${CMAKE_BINARY_DIR}/third_party/tree-sitter)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)

target_sources(zanfold_core PRIVATE
  src/blocks/language.cpp
  src/highlight.cpp
  src/highlight_config.cpp
  src/highlight_grammars.cpp
  src/highlight_runs.cpp
  ${ZANFOLD_TS_QUERY_SOURCE})
target_link_libraries(zanfold_core PRIVATE zanfold_tree_sitter PkgConfig::PCRE2)

zanfold_test(highlight_tests
  SOURCES tests/highlight/language_test.cpp tests/highlight/highlight_test.cpp
    tests/highlight/highlight_rules_test.cpp
  LIBS zanfold_core zanfold_tree_sitter)

zanfold_bench(highlight_bench
  SOURCES bench/highlight_bench.cpp
  LIBS zanfold_core zanfold_tree_sitter)
