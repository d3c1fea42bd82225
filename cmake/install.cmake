# Installing (`cmake --install build --prefix DIR`, or `make install PREFIX=DIR`, which strips the
# programs): the three programs, their manual pages, the licences, the desktop entry, the icons and
# the AppStream metainfo under the XDG places, the relay's systemd units and its HAProxy example.
# Every destination follows GNUInstallDirs. The agent's pieces (the pinned pi, the canvas-tools
# extension) are installed by cmake/agent.cmake.
install(TARGETS zanfold zanfold-mcp zanfold-relay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The manual pages carry the version.
foreach(page zanfold.1 zanfold-mcp.1 zanfold-relay.1)
  configure_file(assets/man/${page} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The program's licence, and the fonts' (they are compiled into the program) beside it.
install(FILES LICENSE assets/fonts/IoskeleyMono-LICENSE.txt assets/fonts/Lilex-OFL.txt
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The desktop entry opens a folder given to it (Exec=zanfold %f, MimeType=inode/directory); the
# window names it as its desktop file, so the desktop shows the entry's name and icon for it.
install(FILES assets/desktop/zanfold.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES assets/metainfo/zanfold.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES assets/icons/zanfold.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The PNG icons are rendered from the SVG at build time, one per size of the hicolor theme. The
# program carries them too (a Qt resource of the executable) for its window icon.
set(ZANFOLD_ICON_SIZES 16 24 32 48 64 128 256)
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  set(icon_pngs)
  set(icon_entries "")
  foreach(size ${ZANFOLD_ICON_SIZES})
    set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/zanfold.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --keep-aspect-ratio
              --output ${png} ${CMAKE_SOURCE_DIR}/assets/icons/zanfold.svg
      DEPENDS ${CMAKE_SOURCE_DIR}/assets/icons/zanfold.svg
      COMMENT "rendering the ${size} px icon"
      VERBATIM)
    list(APPEND icon_pngs ${png})
    string(APPEND icon_entries "    <file alias=\"${size}.png\">${png}</file>\n")
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(zanfold_icon ALL DEPENDS ${icon_pngs})

  # The resource is compiled into the executable itself, so it is always linked in.
  set(icons_qrc ${CMAKE_BINARY_DIR}/icons/zanfold_icons.qrc)
  file(CONFIGURE OUTPUT ${icons_qrc}
       CONTENT "<RCC>\n  <qresource prefix=\"/icons/zanfold\">\n${icon_entries}  </qresource>\n</RCC>\n")
  set(icons_cpp ${CMAKE_BINARY_DIR}/icons/zanfold_icons.cpp)
  add_custom_command(OUTPUT ${icons_cpp}
    COMMAND Qt6::rcc --name zanfold_icons --output ${icons_cpp} ${icons_qrc}
    DEPENDS ${icons_qrc} ${icon_pngs}
    COMMENT "compiling the icons into a resource"
    VERBATIM)
  target_sources(zanfold PRIVATE ${icons_cpp})
else()
  message(WARNING "rsvg-convert (librsvg2-bin) is missing: the PNG icons are neither built nor installed")
endif()

# What the install rules take from the build; `make install` builds only these.
add_custom_target(installed_parts)
add_dependencies(installed_parts zanfold zanfold-mcp zanfold-relay)
if(TARGET zanfold_icon)
  add_dependencies(installed_parts zanfold_icon)
endif()

# The units name the relay where it is installed, so they are written at install time, when the
# prefix is known (a DESTDIR staging folder is not part of the path). Installs into different
# prefixes may run at once, so each writes its own copies first and removes them after. The system
# unit runs the relay as a dynamic user; the user unit goes to DATADIR/systemd/user, which a user's
# systemd reads for /usr, /usr/local and ~/.local alike (~/.local/share/systemd/user).
set(ZANFOLD_SYSTEMD_SYSTEM_UNIT_DIR "lib/systemd/system" CACHE STRING
  "where the relay's system unit is installed, below the prefix unless absolute")
set(ZANFOLD_SYSTEMD_USER_UNIT_DIR "${CMAKE_INSTALL_DATADIR}/systemd/user" CACHE STRING
  "where the relay's user unit is installed, below the prefix unless absolute")
install(CODE "
  set(ZANFOLD_RELAY_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zanfold-relay\")
  if(IS_ABSOLUTE \"${CMAKE_INSTALL_BINDIR}\")
    set(ZANFOLD_RELAY_PATH \"${CMAKE_INSTALL_BINDIR}/zanfold-relay\")
  endif()
  string(SHA1 staging \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(units \"${CMAKE_BINARY_DIR}/systemd/\${staging}\")
  foreach(kind system user)
    if(kind STREQUAL system)
      set(unit_dir \"${ZANFOLD_SYSTEMD_SYSTEM_UNIT_DIR}\")
      set(unit_source \"${CMAKE_SOURCE_DIR}/assets/systemd/zanfold-relay.service\")
    else()
      set(unit_dir \"${ZANFOLD_SYSTEMD_USER_UNIT_DIR}\")
      set(unit_source \"${CMAKE_SOURCE_DIR}/assets/systemd/zanfold-relay.user.service\")
    endif()
    if(NOT IS_ABSOLUTE \"\${unit_dir}\")
      set(unit_dir \"\${CMAKE_INSTALL_PREFIX}/\${unit_dir}\")
    endif()
    configure_file(\"\${unit_source}\" \"\${units}/\${kind}/zanfold-relay.service\" @ONLY)
    file(INSTALL DESTINATION \"\${unit_dir}\" TYPE FILE FILES \"\${units}/\${kind}/zanfold-relay.service\")
  endforeach()
  file(REMOVE_RECURSE \"\${units}\")
")
install(FILES assets/relay/haproxy.cfg DESTINATION ${CMAKE_INSTALL_DATADIR}/zanfold/examples
  RENAME zanfold-relay-haproxy.cfg)

if(BUILD_TESTING)
  # The installed tree, checked: a staged install, its list of files, stripped programs, the pinned
  # pi without other systems' modules, the validators of the desktop entry, the metainfo, the
  # manual pages and the units, and the installed programs run from there.
  zanfold_test(install_tests
    SOURCES tests/install/install_test.cpp
    LIBS zanfold_core)
  add_dependencies(install_tests installed_parts)
  target_compile_definitions(install_tests PRIVATE ZANFOLD_CMAKE="${CMAKE_COMMAND}"
    ZANFOLD_VERSION="${PROJECT_VERSION}")
endif()

# Last of all: what this install put in, and its size (the manifest names the files without DESTDIR).
install(CODE [[
  set(bytes 0)
  list(LENGTH CMAKE_INSTALL_MANIFEST_FILES count)
  foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    set(file "$ENV{DESTDIR}${file}")
    if(NOT IS_SYMLINK "${file}" AND NOT IS_DIRECTORY "${file}" AND EXISTS "${file}")
      file(SIZE "${file}" size)
      math(EXPR bytes "${bytes} + ${size}")
    endif()
  endforeach()
  math(EXPR tenths "(${bytes} * 10 + 524288) / 1048576")
  math(EXPR whole "${tenths} / 10")
  math(EXPR tenth "${tenths} % 10")
  message(STATUS "Installed ${count} files, ${whole}.${tenth} MiB")
]] ALL_COMPONENTS)
