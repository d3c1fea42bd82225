# Text utilities, theme, fonts and the text field model.
target_sources(zanfold_core PRIVATE
  src/text.cpp
  src/theme.cpp)

zanfold_test(text_tests
  SOURCES tests/text/text_test.cpp tests/text/theme_test.cpp
  LIBS zanfold_core)
