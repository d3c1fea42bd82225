# Group "views": the code, diff and plain-text views of block bodies, their shaped rows, the
# per-window layout and render caches, and the painting they share.
target_sources(zanfold_ui PRIVATE
  src/blocks/shaped_row.cpp
  src/blocks/text_layout.cpp
  src/blocks/view_paint.cpp
  src/blocks/render_cache.cpp
  src/blocks/code_view.cpp
  src/blocks/diff_view.cpp
  src/blocks/plain_text_view.cpp
)

zanfold_test(views_tests
  SOURCES
    tests/views/rows_test.cpp
    tests/views/geometry_test.cpp
    tests/views/view_test.cpp
  LIBS zanfold_ui)

zanfold_bench(views_bench
  SOURCES bench/views_bench.cpp
  LIBS zanfold_ui)
