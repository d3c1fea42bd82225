# Text utilities, theme, fonts and the text field model.
target_sources(zanfold_core PRIVATE
  src/text.cpp
  src/text_input.cpp
  src/theme.cpp)

target_sources(zanfold_ui PRIVATE
  src/fonts.cpp)

# The bundled fonts are embedded as Qt resources straight from ZANFOLD_FONTS_DIR (they are never
# copied into the source tree). Without the folder the program still builds and reports the
# missing fonts when it registers them.
set(zanfold_font_files
  IoskeleyMono-Regular.ttf IoskeleyMono-Italic.ttf IoskeleyMono-Bold.ttf IoskeleyMono-BoldItalic.ttf
  Lilex-Regular.ttf Lilex-Italic.ttf Lilex-Bold.ttf Lilex-BoldItalic.ttf)
set(zanfold_font_entries "")
set(zanfold_fonts_missing "")
foreach(font ${zanfold_font_files})
  if(EXISTS "${ZANFOLD_FONTS_DIR}/${font}")
    string(APPEND zanfold_font_entries "    <file alias=\"${font}\">${ZANFOLD_FONTS_DIR}/${font}</file>\n")
  else()
    list(APPEND zanfold_fonts_missing ${font})
  endif()
endforeach()
if(zanfold_fonts_missing)
  message(WARNING "bundled fonts not found in ZANFOLD_FONTS_DIR (${ZANFOLD_FONTS_DIR}): ${zanfold_fonts_missing}")
endif()
if(zanfold_font_entries)
  set(zanfold_fonts_qrc "${CMAKE_BINARY_DIR}/fonts/zanfold_fonts.qrc")
  file(CONFIGURE OUTPUT "${zanfold_fonts_qrc}"
       CONTENT "<RCC>\n  <qresource prefix=\"/fonts\">\n${zanfold_font_entries}  </qresource>\n</RCC>\n")
  qt6_add_big_resources(zanfold_font_objects "${zanfold_fonts_qrc}")
  target_sources(zanfold_ui PRIVATE ${zanfold_font_objects})
  set_source_files_properties(src/fonts.cpp PROPERTIES COMPILE_DEFINITIONS ZANFOLD_BUNDLED_FONTS=1)
endif()

zanfold_test(text_tests
  SOURCES tests/text/text_test.cpp tests/text/theme_test.cpp tests/text/text_input_test.cpp
  LIBS zanfold_core)

zanfold_test(fonts_tests
  SOURCES tests/text/fonts_test.cpp
  LIBS zanfold_ui)
