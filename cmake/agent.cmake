# agent/: the pi child process (its RPC protocol, how it is launched, the running child, the model
# listing), transcript updates from its events, and the per-block tool bridge.
target_sources(zanfold_app PRIVATE
  src/agent/pi_launch.cpp
  src/agent/pi_models.cpp
  src/agent/pi_process.cpp
  src/agent/pi_protocol.cpp
  src/agent/tool_bridge.cpp
  src/agent/transcript_updates.cpp)

find_package(nlohmann_json 3 REQUIRED)
if(BUILD_TESTING)
# A stand-in for pi that records how it was started and plays scripted RPC lines.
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
endif()

# The canvas-tools extension beside the executables of the build tree, where the
# application looks for it (and the real-agent test finds it the same way).
configure_file(vendor/pi-extensions/zanfold-tools.ts ${CMAKE_BINARY_DIR}/pi-extensions/zanfold-tools.ts COPYONLY)
# An installed tree keeps it in the resources folder the application looks in second.
install(FILES vendor/pi-extensions/zanfold-tools.ts DESTINATION ${CMAKE_INSTALL_DATADIR}/zanfold/pi-extensions)

# The installed program finds the pinned pi and the extension from its own folder, so it is told
# where the packager's LIBEXECDIR and DATADIR lie relative to BINDIR.
file(RELATIVE_PATH zanfold_installed_pi_root ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBEXECDIR}/zanfold)
file(RELATIVE_PATH zanfold_installed_data_root ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/zanfold)
set_source_files_properties(src/agent/pi_launch.cpp PROPERTIES COMPILE_DEFINITIONS
  "ZANFOLD_INSTALLED_PI_ROOT=\"${zanfold_installed_pi_root}\";ZANFOLD_INSTALLED_DATA_ROOT=\"${zanfold_installed_data_root}\"")

# The pinned pi: scripts/install-deps installs vendor/pi's lock file into vendor/pi/node_modules
# (npm ci --ignore-scripts, once per lock file). The build tree shows it beside its executables as
# pi/, where the application looks after PATH; an installed tree keeps it in LIBEXECDIR/zanfold/pi
# (component "agent": `cmake --install` puts it in with the rest, or alone with --component agent).
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/vendor/pi ${CMAKE_BINARY_DIR}/pi SYMBOLIC)
# koffi ships a prebuilt module for every system and processor (build/koffi/<system>_<processor>);
# the installed tree keeps only the one this machine loads. An unknown processor keeps them all.
set(zanfold_koffi_processor "")
string(TOLOWER "${CMAKE_HOST_SYSTEM_PROCESSOR}" host_processor)
foreach(pair x86_64=x64 amd64=x64 aarch64=arm64 arm64=arm64 i686=ia32 i386=ia32 armv7l=armhf riscv64=riscv64d
             loongarch64=loong64)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 processor)
  if(processor STREQUAL host_processor)
    list(GET pair 1 zanfold_koffi_processor)
  endif()
endforeach()
set(zanfold_pi_excludes PATTERN .zanfold-lock EXCLUDE)
set(zanfold_pi_dir ${CMAKE_INSTALL_LIBEXECDIR}/zanfold/pi)
set(zanfold_koffi_builds node_modules/koffi/build/koffi)
if(CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux" AND zanfold_koffi_processor)
  list(APPEND zanfold_pi_excludes REGEX "/${zanfold_koffi_builds}/[^/]+" EXCLUDE)
  install(DIRECTORY vendor/pi/${zanfold_koffi_builds}/linux_${zanfold_koffi_processor}
    DESTINATION ${zanfold_pi_dir}/${zanfold_koffi_builds} USE_SOURCE_PERMISSIONS OPTIONAL COMPONENT agent)
endif()
install(DIRECTORY vendor/pi/node_modules DESTINATION ${zanfold_pi_dir} USE_SOURCE_PERMISSIONS OPTIONAL
  COMPONENT agent ${zanfold_pi_excludes})
