# JSON mapping (src/json) of the core library.
target_sources(zanfold_core PRIVATE
  src/json/text_reader.cpp
  src/json/value.cpp
  src/json/writer.cpp)
