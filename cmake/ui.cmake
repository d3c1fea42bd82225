# The element layer (src/ui), the application's actions and its default key bindings.
target_sources(zanfold_ui PRIVATE
  src/actions.cpp
  src/keymap.cpp
  src/ui/app.cpp
  src/ui/element.cpp
  src/ui/events.cpp
  src/ui/focus.cpp
  src/ui/keymap.cpp
  src/ui/layout.cpp
  src/ui/test_window.cpp
  src/ui/text_system.cpp
  src/ui/window.cpp
  src/ui/window_widget.cpp
)

# Qt's `slots`/`signals`/`emit` keyword macros would clash with plain names such as
# `Theme::slots`; nothing here uses them (no moc).
target_compile_definitions(zanfold_ui PUBLIC QT_NO_KEYWORDS)

zanfold_test(zanfold_ui_tests
  SOURCES
    tests/ui/actions_test.cpp
    tests/ui/dispatch_test.cpp
    tests/ui/keys_test.cpp
    tests/ui/layout_test.cpp
    tests/ui/render_test.cpp
  LIBS zanfold_ui)

zanfold_bench(ui_bench
  SOURCES bench/ui_bench.cpp
  LIBS zanfold_ui)
