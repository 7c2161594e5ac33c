# The formula renderer embeds the KaTeX fonts of Debian's fonts-katex. The folder is looked up at
# configure time (set SOLVANE_KATEX_FONT_DIR to use another one) and the resource list that points
# at its files is written into the build folder, so no source file names a machine's paths.
set(SOLVANE_KATEX_FONTS
  KaTeX_AMS-Regular.ttf
  KaTeX_Caligraphic-Regular.ttf KaTeX_Caligraphic-Bold.ttf
  KaTeX_Fraktur-Regular.ttf KaTeX_Fraktur-Bold.ttf
  KaTeX_Main-Regular.ttf KaTeX_Main-Bold.ttf KaTeX_Main-Italic.ttf KaTeX_Main-BoldItalic.ttf
  KaTeX_Math-Italic.ttf KaTeX_Math-BoldItalic.ttf
  KaTeX_SansSerif-Regular.ttf KaTeX_SansSerif-Bold.ttf KaTeX_SansSerif-Italic.ttf
  KaTeX_Script-Regular.ttf
  KaTeX_Size1-Regular.ttf KaTeX_Size2-Regular.ttf KaTeX_Size3-Regular.ttf KaTeX_Size4-Regular.ttf
  KaTeX_Typewriter-Regular.ttf)

find_path(SOLVANE_KATEX_FONT_DIR NAMES KaTeX_Main-Regular.ttf
  PATHS /usr/share/fonts /usr/local/share/fonts
  PATH_SUFFIXES truetype/katex katex
  DOC "Folder holding the KaTeX .ttf fonts (Debian package fonts-katex)")
if(NOT SOLVANE_KATEX_FONT_DIR)
  message(FATAL_ERROR "KaTeX fonts not found: install the Debian package fonts-katex "
    "(apt-get install fonts-katex, or run scripts/install.sh), or pass -DSOLVANE_KATEX_FONT_DIR=<folder>.")
endif()

set(_katex_qrc "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/qel_math_formula/fonts\">\n")
foreach(_font IN LISTS SOLVANE_KATEX_FONTS)
  if(NOT EXISTS "${SOLVANE_KATEX_FONT_DIR}/${_font}")
    message(FATAL_ERROR "${SOLVANE_KATEX_FONT_DIR} lacks ${_font}: reinstall the Debian package fonts-katex.")
  endif()
  string(APPEND _katex_qrc "    <file alias=\"${_font}\">${SOLVANE_KATEX_FONT_DIR}/${_font}</file>\n")
endforeach()
string(APPEND _katex_qrc "</qresource>\n</RCC>\n")
# The name gives the resource its init function, Q_INIT_RESOURCE(qel_math_fonts).
set(SOLVANE_KATEX_QRC ${CMAKE_CURRENT_BINARY_DIR}/generated/qel_math_fonts.qrc)
file(CONFIGURE OUTPUT ${SOLVANE_KATEX_QRC} CONTENT "${_katex_qrc}")
