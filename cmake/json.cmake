# JSON mapping (src/json) of the core library.
target_sources(zanfold_core PRIVATE
  src/json/value.cpp)
