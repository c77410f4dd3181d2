# Warnings as errors on Moravel's own targets only; dependencies keep their own flags.
function(moravel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
