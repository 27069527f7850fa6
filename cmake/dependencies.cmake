# Libraries from Debian packages (scripts/setup.sh installs them). {fmt} is built from its
# headers into one small library of ours on both targets (cmake/fmt/format.cpp); libgcrypt is
# linked statically into the Windows build.
add_library(glw_fmt STATIC ${PROJECT_SOURCE_DIR}/cmake/fmt/format.cpp)
# Third-party code: no project warnings.
target_compile_options(glw_fmt PRIVATE -w)
set_target_properties(glw_fmt PROPERTIES POSITION_INDEPENDENT_CODE ON)
if(GLW_WINDOWS)
  # The cross compiler must not see /usr/include as a whole: expose only fmt's headers.
  set(glw_fmt_dir ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${glw_fmt_dir})
  file(CREATE_LINK /usr/include/fmt ${glw_fmt_dir}/fmt SYMBOLIC)
  target_include_directories(glw_fmt SYSTEM PUBLIC ${glw_fmt_dir})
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
