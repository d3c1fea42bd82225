# ui/: the element layer over Qt (elements, layout, events, focus, keymap, text shaping, windows,
# the offscreen test window).
target_sources(zanfold_ui PRIVATE
  src/ui/app.cpp
  src/ui/banded.cpp
  src/ui/element.cpp
  src/ui/events.cpp
  src/ui/focus.cpp
  src/ui/geometry.cpp
  src/ui/keymap.cpp
  src/ui/layer.cpp
  src/ui/layer_cache.cpp
  src/ui/layout.cpp
  src/ui/paint_bands.cpp
  src/ui/rounded.cpp
  src/ui/style.cpp
  src/ui/test_window.cpp
  src/ui/text_system.cpp
  src/ui/window.cpp
  src/ui/window_widget.cpp)

if(BUILD_TESTING)
zanfold_test(ui_tests
  SOURCES
    tests/ui/banded_test.cpp
    tests/ui/dispatch_test.cpp
    tests/ui/layer_test.cpp
    tests/ui/layer_cache_test.cpp
    tests/ui/layout_test.cpp
    tests/ui/paint_bands_test.cpp
    tests/ui/paint_clip_test.cpp
    tests/ui/rounded_test.cpp
  LIBS zanfold_ui)

zanfold_bench(ui_bench
  SOURCES bench/ui_bench.cpp
  LIBS zanfold_ui)
endif()
