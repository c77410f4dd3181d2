# The icon font and the web font, taken from their npm packages and served from the app's own
# origin under /fonts/ (the packages' own layout below that, so their style sheets' relative
# links hold). Only the solid icon style and the latin Montserrat faces the page uses.
set(MORAVEL_ICON_PACKAGE ${PROJECT_SOURCE_DIR}/node_modules/@fortawesome/fontawesome-free)
set(MORAVEL_FONT_PACKAGE ${PROJECT_SOURCE_DIR}/node_modules/@fontsource/montserrat)
set(MORAVEL_FONT_WEIGHTS 400 500 600 700)

# Licence texts installed with the program (also kept in the tree under licenses/).
set(MORAVEL_FONT_LICENSES
    ${PROJECT_SOURCE_DIR}/licenses/Font-Awesome-Free.txt
    ${PROJECT_SOURCE_DIR}/licenses/Montserrat-OFL.txt)

# Appends "/KEY=PATH" embed arguments to `out_args` and the input files to `out_depends`.
# The icon font is cut down to the glyphs that the files in `web_files` name, when Debian's
# fontTools is there to do it; otherwise the whole solid font is embedded.
function(moravel_web_font_files web_files out_args out_depends)
  set(args)
  set(depends)
  foreach(css fontawesome.min.css solid.min.css)
    list(APPEND args "/fonts/fontawesome/css/${css}=${MORAVEL_ICON_PACKAGE}/css/${css}")
    list(APPEND depends ${MORAVEL_ICON_PACKAGE}/css/${css})
  endforeach()
  foreach(weight IN LISTS MORAVEL_FONT_WEIGHTS)
    set(face montserrat-latin-${weight}-normal.woff2)
    list(APPEND args "/fonts/montserrat/latin-${weight}.css=${MORAVEL_FONT_PACKAGE}/latin-${weight}.css"
                     "/fonts/montserrat/files/${face}=${MORAVEL_FONT_PACKAGE}/files/${face}")
    list(APPEND depends ${MORAVEL_FONT_PACKAGE}/latin-${weight}.css
                        ${MORAVEL_FONT_PACKAGE}/files/${face})
  endforeach()

  set(icon_font ${MORAVEL_ICON_PACKAGE}/webfonts/fa-solid-900.woff2)
  # Debian's Python, not one earlier on PATH: fontTools and brotli are Debian packages.
  find_program(MORAVEL_FONT_PYTHON NAMES python3 HINTS /usr/bin NO_CACHE)
  set(has_font_tools 1)
  if(MORAVEL_FONT_PYTHON)
    execute_process(COMMAND ${MORAVEL_FONT_PYTHON} -c "import fontTools.subset, brotli"
                    RESULT_VARIABLE has_font_tools OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(has_font_tools EQUAL 0)
    # Cut from the TrueType file: Debian's brotli module cannot read the package's woff2.
    set(icon_ttf ${MORAVEL_ICON_PACKAGE}/webfonts/fa-solid-900.ttf)
    set(subset ${CMAKE_CURRENT_BINARY_DIR}/generated/fa-solid-900.woff2)
    add_custom_command(
      OUTPUT ${subset}
      COMMAND ${CMAKE_COMMAND} -DPYTHON=${MORAVEL_FONT_PYTHON} -DFONT=${icon_ttf}
              -DCSS=${MORAVEL_ICON_PACKAGE}/css/fontawesome.min.css -DOUTPUT=${subset}
              "-DSOURCES=${web_files}" -P ${PROJECT_SOURCE_DIR}/cmake/subset_icon_font.cmake
      DEPENDS ${icon_ttf} ${MORAVEL_ICON_PACKAGE}/css/fontawesome.min.css ${web_files}
              ${PROJECT_SOURCE_DIR}/cmake/subset_icon_font.cmake
      COMMENT "Cutting the icon font down to the page's icons"
      VERBATIM)
    set(icon_font ${subset})
  else()
    message(STATUS "python3-fonttools or python3-brotli missing: the whole icon font is embedded")
  endif()
  list(APPEND args "/fonts/fontawesome/webfonts/fa-solid-900.woff2=${icon_font}")
  list(APPEND depends ${icon_font})

  set(${out_args} ${args} PARENT_SCOPE)
  set(${out_depends} ${depends} PARENT_SCOPE)
endfunction()
