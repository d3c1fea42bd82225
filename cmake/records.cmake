# Canvas records (src/blocks) and the canvas file (src/persist) of the core library.
target_sources(zanfold_core PRIVATE
  src/blocks/agent.cpp
  src/blocks/geometry.cpp
  src/persist.cpp)
