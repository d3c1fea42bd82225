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

# The unit names the relay where it is installed, so it is written at install time, when the
# prefix is known (a DESTDIR staging folder is not part of the path).
install(CODE "
  set(ZANFOLD_RELAY_PATH \"\${CMAKE_INSTALL_PREFIX}/bin/zanfold-relay\")
  configure_file(\"${CMAKE_SOURCE_DIR}/assets/systemd/zanfold-relay.service\"
                 \"${CMAKE_BINARY_DIR}/systemd/zanfold-relay.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
       FILES \"${CMAKE_BINARY_DIR}/systemd/zanfold-relay.service\")
")
install(FILES assets/relay/haproxy.cfg DESTINATION share/zanfold/examples RENAME zanfold-relay-haproxy.cfg)

# The installed tree, checked: a temporary prefix, the desktop entry's validation, the installed
# programs' --version, the unit's verification.
zanfold_test(install_tests
  SOURCES tests/install/install_test.cpp
  LIBS zanfold_core)
add_dependencies(install_tests zanfold zanfold-mcp zanfold-relay)
if(TARGET zanfold_icon)
  add_dependencies(install_tests zanfold_icon)
endif()
target_compile_definitions(install_tests PRIVATE ZANFOLD_CMAKE="${CMAKE_COMMAND}"
  ZANFOLD_VERSION="${PROJECT_VERSION}")
