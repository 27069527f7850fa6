# Layering, enforced by the build. Each library sees only the folders it names: its include root
# is a folder of links made for it in the build tree, so an include of anything else is "file
# not found". Code outside core/src/platform/ also has cmake/forbidden_headers/ in front of the
# system's own folders: an operating-system or platform-library header there is a compile error.
#
#   base      core/src/base      pure helpers; sees only itself
#   proto     proto              wire format; sees itself and base
#   platform  core/src/platform  seams (top-level headers), detail/ and the backends linux/ win/
#   areas     core/src/<area>    the program's parts; see platform/ only through the seam headers

set(GLW_AREAS app crypto net media texts host ui viewer tray)

# The seam headers alone, as a folder "platform" of links to core/src/platform/*.hpp.
function(glw_link_seams dir)
  file(GLOB seams CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/core/src/platform/*.hpp)
  file(MAKE_DIRECTORY ${dir})
  foreach(seam IN LISTS seams)
    get_filename_component(name ${seam} NAME)
    file(CREATE_LINK ${seam} ${dir}/${name} SYMBOLIC)
  endforeach()
endfunction()

# glw_visible_folders(target folder...): folders are paths below the project root, seen under
# their last name ("core/src/base" as "base"); "platform-seams" is the seam headers alone.
function(glw_visible_folders target)
  set(root ${CMAKE_BINARY_DIR}/visible/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(folder IN LISTS ARGN)
    if(folder STREQUAL "platform-seams")
      glw_link_seams(${root}/platform)
    else()
      get_filename_component(name ${folder} NAME)
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${name} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE ${root})
endfunction()

# No operating-system or platform-library headers outside core/src/platform/.
function(glw_forbid_system_headers target)
  target_include_directories(${target} BEFORE PRIVATE
    $<$<COMPILE_LANGUAGE:C,CXX>:${PROJECT_SOURCE_DIR}/cmake/forbidden_headers>)
endfunction()

# Tests, benchmarks and fuzz targets may look at everything, backends included.
function(glw_sees_everything target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/core/src ${PROJECT_SOURCE_DIR})
endfunction()
