# Settings fixed when the program is built. The embed step writes the server and STUN
# addresses into the client script; the content policy admits the server and the font and script
# origins. The fonts and scripts are embedded, so those origins are the app's own by default.
set(MORAVEL_SERVER_URL "http://127.0.0.1:3000" CACHE STRING "Signalling server origin")
set(MORAVEL_STUN_URL "stun:stun.l.google.com:19302" CACHE STRING "The one STUN server")
set(MORAVEL_ICON_FONT_ORIGIN "'self'" CACHE STRING "Icon font origin admitted by the content policy")
set(MORAVEL_FONT_CSS_ORIGIN "'self'" CACHE STRING "Web font style sheet origin admitted by the content policy")
set(MORAVEL_FONT_FILES_ORIGIN "'self'" CACHE STRING "Web font files origin admitted by the content policy")
set(MORAVEL_SCRIPT_ORIGIN "'self'" CACHE STRING "Script origin admitted by the content policy")
set(MORAVEL_AUTHORS "Moravel Labs <hello@moravel.app>" CACHE STRING "Package authors line")

function(moravel_print_settings)
  message(STATUS "Moravel settings:")
  foreach(var MORAVEL_SERVER_URL MORAVEL_STUN_URL MORAVEL_ICON_FONT_ORIGIN MORAVEL_FONT_CSS_ORIGIN
              MORAVEL_FONT_FILES_ORIGIN MORAVEL_SCRIPT_ORIGIN MORAVEL_AUTHORS
              MORAVEL_BUILD_HOST MORAVEL_BUILD_SERVER MORAVEL_BUILD_TESTS)
    message(STATUS "  ${var} = ${${var}}")
  endforeach()
endfunction()
