# The text field element, the Markdown renderer and the agent block header.
pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)

target_sources(zanfold_ui PRIVATE
  src/text_input_element.cpp
  src/blocks/markdown.cpp
  src/blocks/agent_header.cpp)
target_link_libraries(zanfold_ui PRIVATE PkgConfig::MD4C)

zanfold_test(fields_tests
  SOURCES
    tests/fields/text_input_element_test.cpp
    tests/fields/agent_header_test.cpp
  LIBS zanfold_ui)

zanfold_test(markdown_tests
  SOURCES tests/markdown/markdown_test.cpp
  LIBS zanfold_ui)
