# Group "canvas-ops": fuzzy file search and the command filter; the canvas's pointer input,
# scroll, zoom and block operations, and the block creator.
target_sources(zanfold_core PRIVATE
  src/palette.cpp)

target_sources(zanfold_app PRIVATE
  src/app/canvas_ops.cpp)

zanfold_test(palette_test
  SOURCES
    tests/palette/palette_test.cpp
  LIBS zanfold_core)

zanfold_bench(palette_bench
  SOURCES
    bench/palette_bench.cpp
  LIBS zanfold_core)

zanfold_test(canvas_ops_test
  SOURCES
    tests/canvas_ops/canvas_ops_test.cpp
  LIBS zanfold_app)
