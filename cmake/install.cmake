# Installing (`cmake --install build --prefix DIR`, or `make install PREFIX=DIR`): the three programs,
# the desktop entry and the icon under the XDG places, the relay's example systemd unit and its
# HAProxy example. The agent's pieces (the pinned pi, the canvas-tools extension) are installed by
# cmake/agent.cmake.
install(TARGETS zanfold zanfold-mcp zanfold-relay RUNTIME DESTINATION bin)

# The desktop entry opens a folder given to it (Exec=zanfold %f, MimeType=inode/directory).
install(FILES assets/desktop/zanfold.desktop DESTINATION share/applications)
install(FILES assets/icons/zanfold.svg DESTINATION share/icons/hicolor/scalable/apps)

# The 256 px icon is rendered from the SVG at build time.
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  set(ZANFOLD_ICON_PNG ${CMAKE_BINARY_DIR}/icons/256x256/zanfold.png)
  add_custom_command(OUTPUT ${ZANFOLD_ICON_PNG}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/256x256
    COMMAND ${RSVG_CONVERT} --width 256 --height 256 --keep-aspect-ratio
            --output ${ZANFOLD_ICON_PNG} ${CMAKE_SOURCE_DIR}/assets/icons/zanfold.svg
    DEPENDS ${CMAKE_SOURCE_DIR}/assets/icons/zanfold.svg
    COMMENT "rendering the 256 px icon"
    VERBATIM)
  add_custom_target(zanfold_icon ALL DEPENDS ${ZANFOLD_ICON_PNG})
  install(FILES ${ZANFOLD_ICON_PNG} DESTINATION share/icons/hicolor/256x256/apps)
else()
  message(WARNING "rsvg-convert (librsvg2-bin) is missing: the 256 px icon is neither built nor installed")
endif()

# What the install rules take from the build; `make install` builds only these.
add_custom_target(installed_parts)
add_dependencies(installed_parts zanfold zanfold-mcp zanfold-relay)
if(TARGET zanfold_icon)
  add_dependencies(installed_parts zanfold_icon)
endif()

# The unit names the relay where it is installed, so it is written at install time, when the
# prefix is known (a DESTDIR staging folder is not part of the path). Installs into different
# prefixes may run at once, so each writes its own copy first and removes it after.
install(CODE "
  set(ZANFOLD_RELAY_PATH \"\${CMAKE_INSTALL_PREFIX}/bin/zanfold-relay\")
  string(SHA1 staging \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(unit \"${CMAKE_BINARY_DIR}/systemd/\${staging}/zanfold-relay.service\")
  configure_file(\"${CMAKE_SOURCE_DIR}/assets/systemd/zanfold-relay.service\" \"\${unit}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE FILES \"\${unit}\")
  file(REMOVE_RECURSE \"${CMAKE_BINARY_DIR}/systemd/\${staging}\")
")
install(FILES assets/relay/haproxy.cfg DESTINATION share/zanfold/examples RENAME zanfold-relay-haproxy.cfg)

# The installed tree, checked: a temporary prefix, the desktop entry's validation, the installed
# programs' --version, the unit's verification.
zanfold_test(install_tests
  SOURCES tests/install/install_test.cpp
  LIBS zanfold_core)
add_dependencies(install_tests installed_parts)
target_compile_definitions(install_tests PRIVATE ZANFOLD_CMAKE="${CMAKE_COMMAND}"
  ZANFOLD_VERSION="${PROJECT_VERSION}")
