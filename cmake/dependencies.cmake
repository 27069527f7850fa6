# Libraries from Debian packages (scripts/setup.sh installs them). {fmt} is used header-only
# on both targets; libgcrypt is linked statically into the Windows build.
add_library(glw_fmt INTERFACE)
target_compile_definitions(glw_fmt INTERFACE FMT_HEADER_ONLY=1)
if(GLW_WINDOWS)
  # The cross compiler must not see /usr/include as a whole: expose only fmt's headers.
  set(glw_fmt_dir ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${glw_fmt_dir})
  file(CREATE_LINK /usr/include/fmt ${glw_fmt_dir}/fmt SYMBOLIC)
  target_include_directories(glw_fmt SYSTEM INTERFACE ${glw_fmt_dir})
endif()

add_library(glw_gcrypt INTERFACE)
if(GLW_WINDOWS)
  target_link_libraries(glw_gcrypt INTERFACE
    ${CMAKE_FIND_ROOT_PATH}/lib/libgcrypt.a ${CMAKE_FIND_ROOT_PATH}/lib/libgpg-error.a ws2_32)
else()
  find_library(GCRYPT_LIB gcrypt REQUIRED)
  find_library(GPG_ERROR_LIB gpg-error REQUIRED)
  target_link_libraries(glw_gcrypt INTERFACE ${GCRYPT_LIB} ${GPG_ERROR_LIB})
endif()

find_package(Threads REQUIRED)
