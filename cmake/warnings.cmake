# Our own targets call glw_warnings(); third-party sources built in-tree do not.
function(glw_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
endfunction()
