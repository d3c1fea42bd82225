# Group "canvas-ops": fuzzy file search and the command filter; the canvas's pointer input,
# scroll, zoom and block operations, and the block creator.
target_sources(zanfold_core PRIVATE
  src/palette.cpp)

zanfold_test(palette_test
  SOURCES
    tests/palette/palette_test.cpp
  LIBS zanfold_core)

zanfold_bench(palette_bench
  SOURCES
    bench/palette_bench.cpp
  LIBS zanfold_core)
