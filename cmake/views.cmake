# views/: the theme, the fonts, syntax highlighting (the tree-sitter runtime and grammars of
# third_party/tree-sitter and the embedded queries), the text field and its element, the code,
# diff, plain-text and Markdown views, the agent header, shaped rows and their caches.
add_subdirectory(${CMAKE_SOURCE_DIR}/third_party/tree-sitter ${CMAKE_BINARY_DIR}/third_party/tree-sitter)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)

target_sources(zanfold_ui PRIVATE
  src/views/agent_header.cpp
  src/views/code_view.cpp
  src/views/diff_view.cpp
  src/views/fonts.cpp
  src/views/highlight/config.cpp
  src/views/highlight/highlight.cpp
  src/views/highlight/queries.cpp
  src/views/highlight/runs.cpp
  src/views/markdown.cpp
  src/views/markdown_pieces.cpp
  src/views/plain_text_view.cpp
  src/views/render_cache.cpp
  src/views/shaped_row.cpp
  src/views/text_input.cpp
  src/views/text_input_element.cpp
  src/views/text_layout.cpp
  src/views/text_rows.cpp
  src/views/theme.cpp
  src/views/view_paint.cpp
  ${ZANFOLD_TS_QUERY_SOURCE})
target_link_libraries(zanfold_ui PRIVATE zanfold_tree_sitter PkgConfig::PCRE2 PkgConfig::MD4C)

# The bundled fonts (assets/fonts, SIL Open Font License) are embedded as Qt resources, so the
# program reads nothing from disk for them. The build takes no input from outside the repository.
set(zanfold_fonts_dir "${CMAKE_SOURCE_DIR}/assets/fonts")
set(zanfold_font_files
  IoskeleyMono-Regular.ttf IoskeleyMono-Italic.ttf IoskeleyMono-Bold.ttf IoskeleyMono-BoldItalic.ttf
  Lilex-Regular.ttf Lilex-Italic.ttf Lilex-Bold.ttf Lilex-BoldItalic.ttf)
set(zanfold_font_entries "")
foreach(font ${zanfold_font_files})
  if(NOT EXISTS "${zanfold_fonts_dir}/${font}")
    message(FATAL_ERROR "bundled font missing from the repository: ${zanfold_fonts_dir}/${font}")
  endif()
  string(APPEND zanfold_font_entries "    <file alias=\"${font}\">${zanfold_fonts_dir}/${font}</file>\n")
endforeach()
set(zanfold_fonts_qrc "${CMAKE_BINARY_DIR}/fonts/zanfold_fonts.qrc")
file(CONFIGURE OUTPUT "${zanfold_fonts_qrc}"
     CONTENT "<RCC>\n  <qresource prefix=\"/fonts\">\n${zanfold_font_entries}  </qresource>\n</RCC>\n")
qt6_add_big_resources(zanfold_font_objects "${zanfold_fonts_qrc}")
target_sources(zanfold_ui PRIVATE ${zanfold_font_objects})

if(BUILD_TESTING)
zanfold_test(views_tests
  SOURCES
    tests/views/agent_header_test.cpp
    tests/views/fonts_test.cpp
    tests/views/geometry_test.cpp
    tests/views/highlight/highlight_rules_test.cpp
    tests/views/highlight/highlight_test.cpp
    tests/views/highlight/published_queries_test.cpp
    tests/views/markdown_test.cpp
    tests/views/paint_key_test.cpp
    tests/views/render_test.cpp
    tests/views/rows_test.cpp
    tests/views/text_input_element_test.cpp
    tests/views/text_input_test.cpp
    tests/views/theme_test.cpp
    tests/views/view_test.cpp
  LIBS zanfold_ui zanfold_tree_sitter)

zanfold_bench(views_bench
  SOURCES bench/views_bench.cpp
  LIBS zanfold_ui)

zanfold_bench(text_field_bench
  SOURCES bench/text_field_bench.cpp
  LIBS zanfold_ui)

zanfold_bench(highlight_bench
  SOURCES bench/highlight_bench.cpp
  LIBS zanfold_ui zanfold_tree_sitter)
endif()
