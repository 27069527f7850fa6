# Most of a file's compile time here is parsing the standard library and {fmt} (a hundred
# thousand lines before the file's own). They are parsed once per library, and once for all
# the test programs together, instead of once per file.
option(GLW_PCH "Precompile the standard library, {fmt} and GoogleTest headers" ON)

set(GLW_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdlib> <cstring> <deque>
  <expected> <filesystem> <functional> <map> <memory> <mutex> <optional> <span> <string>
  <string_view> <thread> <utility> <variant> <vector> <fmt/format.h>)

# glw_precompile(target): the target's own precompiled header (it must link glw_fmt).
function(glw_precompile target)
  if(GLW_PCH)
    target_precompile_headers(${target} PRIVATE ${GLW_PCH_HEADERS})
  endif()
endfunction()

# glw_precompile_test(target): the one header every test program shares, made by the
# glw_test_pch target (tests/CMakeLists.txt). Clang refuses a header made with other macro
# definitions, and test programs define their own, so there each makes its own.
function(glw_precompile_test target)
  if(NOT GLW_PCH)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_precompile_headers(${target} REUSE_FROM glw_test_pch)
  else()
    target_precompile_headers(${target} PRIVATE ${GLW_PCH_HEADERS} <gtest/gtest.h>)
  endif()
endfunction()

# glw_precompile_reuse(target from): target uses the precompiled header glw_precompile made for
# from, whose flags and definitions it shares. Clang (see above) makes its own.
function(glw_precompile_reuse target from)
  if(NOT GLW_PCH)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_precompile_headers(${target} REUSE_FROM ${from})
  else()
    target_precompile_headers(${target} PRIVATE ${GLW_PCH_HEADERS})
  endif()
endfunction()
