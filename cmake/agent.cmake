# agent/: the pi child process (its RPC protocol, how it is launched, the running child, the model
# listing), transcript updates from its events, and the per-block tool bridge.
target_sources(zanfold_app PRIVATE
  src/agent/pi_launch.cpp
  src/agent/pi_models.cpp
  src/agent/pi_process.cpp
  src/agent/pi_protocol.cpp
  src/agent/tool_bridge.cpp
  src/agent/transcript_updates.cpp)

# A stand-in for pi that records how it was started and plays scripted RPC lines.
find_package(nlohmann_json 3 REQUIRED)
add_executable(fake_pi tests/support/fake_pi/fake_pi.cpp)
target_link_libraries(fake_pi PRIVATE nlohmann_json::nlohmann_json zanfold_warnings)

zanfold_test(agent_tests
  SOURCES
    tests/agent/pi_launch_test.cpp
    tests/agent/pi_process_test.cpp
    tests/agent/pi_protocol_test.cpp
    tests/agent/real_pi_test.cpp
    tests/agent/tool_bridge_test.cpp
    tests/agent/transcript_updates_test.cpp
  LIBS zanfold_app)
add_dependencies(agent_tests fake_pi)
target_compile_definitions(agent_tests PRIVATE ZANFOLD_FAKE_PI="$<TARGET_FILE:fake_pi>")

# The canvas-tools extension beside the executables of the build tree, where the
# application looks for it (and the real-agent test finds it the same way).
configure_file(vendor/pi-extensions/zanfold-tools.ts ${CMAKE_BINARY_DIR}/pi-extensions/zanfold-tools.ts COPYONLY)
# An installed tree keeps it in the resources folder the application looks in second.
install(FILES vendor/pi-extensions/zanfold-tools.ts DESTINATION share/zanfold/pi-extensions)

# The pinned pi: scripts/install-deps installs vendor/pi's lock file into vendor/pi/node_modules
# (npm ci --ignore-scripts, once per lock file). The build tree shows it beside its executables as
# pi/, where the application looks after PATH; an installed tree keeps it in libexec/zanfold/pi
# (component "agent": `cmake --install` puts it in with the rest, or alone with --component agent).
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/vendor/pi ${CMAKE_BINARY_DIR}/pi SYMBOLIC)
install(DIRECTORY vendor/pi/node_modules DESTINATION libexec/zanfold/pi USE_SOURCE_PERMISSIONS OPTIONAL
  COMPONENT agent PATTERN .zanfold-lock EXCLUDE)
