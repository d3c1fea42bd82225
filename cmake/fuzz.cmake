# tests/fuzz/: a libFuzzer target for every reader of outside input. Each target's entry point is
# compiled twice: into a replay program (normal compiler, every build) that `make test` runs over
# the kept corpus tests/fuzz/corpus/NAME and the reproducers tests/fuzz/crashes/NAME, and, in a
# ZANFOLD_FUZZ build (clang), into the fuzzer itself that `make fuzz` runs (scripts/run-fuzz).

# The few sources of the later layers the targets read, compiled on their own so that a fuzzing
# build need not build the whole app.
add_library(fuzz_reader_parts STATIC EXCLUDE_FROM_ALL
  src/agent/pi_protocol.cpp
  src/agent/transcript_updates.cpp
  src/bin/zanfold_relay/relay_protocol.cpp
  src/chat/sse.cpp
  src/control/control_args.cpp
  src/control/control_wire.cpp)
target_link_libraries(fuzz_reader_parts PUBLIC zanfold_core PRIVATE zanfold_warnings)

add_custom_target(fuzz-targets)

# zanfold_fuzz(NAME LIBS lib... [SEEDS folder...] [ENV VAR=value...])
function(zanfold_fuzz name)
  cmake_parse_arguments(F "" "" "LIBS;SEEDS;ENV" ${ARGN})
  set(source ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}_fuzz.cpp)
  add_executable(fuzz_replay_${name} ${source} ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
  target_link_libraries(fuzz_replay_${name} PRIVATE ${F_LIBS} zanfold_warnings)
  target_include_directories(fuzz_replay_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests/fuzz)
  set(dirs ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
  foreach(seed ${F_SEEDS})
    list(APPEND dirs ${CMAKE_SOURCE_DIR}/${seed})
  endforeach()
  list(APPEND dirs ${CMAKE_SOURCE_DIR}/tests/fuzz/crashes/${name})
  add_test(NAME fuzz_replay.${name} COMMAND fuzz_replay_${name} ${dirs})
  set_tests_properties(fuzz_replay.${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${F_ENV}")
  # What scripts/run-fuzz reads: the seed folders of each target.
  string(REPLACE ";" " " seed_list "${dirs}")
  set_property(GLOBAL APPEND_STRING PROPERTY ZANFOLD_FUZZ_LIST "${name} ${seed_list}\n")
  if(ZANFOLD_FUZZ)
    add_executable(fuzz_${name} EXCLUDE_FROM_ALL ${source})
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
    target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests/fuzz)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz-targets fuzz_${name})
  endif()
endfunction()

zanfold_fuzz(canvas_file LIBS zanfold_core SEEDS tests/fixtures/canvas)
zanfold_fuzz(settings LIBS zanfold_core)
zanfold_fuzz(json_value LIBS zanfold_core SEEDS tests/fixtures/canvas tests/mcp/fixtures)
zanfold_fuzz(control_request LIBS fuzz_reader_parts)
zanfold_fuzz(party_wire LIBS zanfold_core)
zanfold_fuzz(relay_message LIBS fuzz_reader_parts)
zanfold_fuzz(pi_lines LIBS fuzz_reader_parts)
zanfold_fuzz(sse LIBS fuzz_reader_parts)
zanfold_fuzz(mcp_line LIBS mcp_server_objects)
zanfold_fuzz(highlight LIBS zanfold_ui)
zanfold_fuzz(markdown LIBS zanfold_ui)
zanfold_fuzz(party_frames LIBS zanfold_app)
zanfold_fuzz(tool_request LIBS zanfold_app)
zanfold_fuzz(control_apply LIBS zanfold_app)
zanfold_fuzz(pi_models LIBS zanfold_app)
zanfold_fuzz(join_code LIBS zanfold_app)

get_property(fuzz_list GLOBAL PROPERTY ZANFOLD_FUZZ_LIST)
file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${fuzz_list}")
