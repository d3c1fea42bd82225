# actions/: the application's actions and its default key bindings.
target_sources(zanfold_ui PRIVATE
  src/actions/actions.cpp
  src/actions/key_bindings.cpp
  src/actions/shortcut_label.cpp)

if(BUILD_TESTING)
zanfold_test(actions_tests
  SOURCES
    tests/actions/actions_test.cpp
    tests/actions/keys_test.cpp
  LIBS zanfold_ui)
endif()
