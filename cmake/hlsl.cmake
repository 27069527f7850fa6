# HLSL compiled at build time (Windows build only): a small compiler program runs under Wine
# with Wine's d3dcompiler_47 and writes bytecode that the program embeds.
if(NOT GLW_WINDOWS)
  return()
endif()
add_executable(glw_hlsl_compile ${CMAKE_CURRENT_LIST_DIR}/hlsl/hlsl_compile.cpp)
glw_warnings(glw_hlsl_compile)
target_link_libraries(glw_hlsl_compile PRIVATE d3dcompiler_47)

# glw_compile_hlsl(<output variable> <source> <entry> <profile>): the path of the .cso made.
function(glw_compile_hlsl out source entry profile)
  get_filename_component(stem ${source} NAME_WE)
  set(cso ${CMAKE_BINARY_DIR}/shaders/${stem}_${entry}.cso)
  add_custom_command(OUTPUT ${cso}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/shaders
    COMMAND ${CMAKE_COMMAND} -E env GLW_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-hlsl
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:glw_hlsl_compile> ${source} ${entry} ${profile} ${cso}
    DEPENDS glw_hlsl_compile ${source}
    COMMENT "HLSL ${stem} ${entry} (${profile})"
    VERBATIM)
  set(${out} ${cso} PARENT_SCOPE)
endfunction()
