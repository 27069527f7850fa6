# Our own targets call glw_warnings(); third-party sources built in-tree do not.
# Warnings are errors, so that none slips in unnoticed (GLW_WERROR=OFF for a local experiment).
option(GLW_WERROR "Treat compiler warnings as errors" ON)
function(glw_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(GLW_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
