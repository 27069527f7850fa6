# Layering, enforced by the build. Each library sees only the folders it names: its include root
# is a folder of links made for it in the build tree, so an include of anything else is "file
# not found". Code outside core/src/platform/ also has cmake/forbidden_headers/ in front of the
# system's own folders: an operating-system or platform-library header there is a compile error.
#
#   base      core/src/base      pure helpers; sees only itself
#   proto     proto              wire format; sees itself and base
#   platform  core/src/platform  seams (top-level headers), detail/ and the backends linux/ win/
#   areas     core/src/<area>    the program's parts; see platform/ only through the seam headers,
#                                and of the other areas only those below them

# The areas, lowest first. Each is a library of its own (glw_<area>) that sees base, proto, the
# seam headers, itself and the areas its GLW_SEES_<area> names, which must all come before it
# here: an area never reaches up.
set(GLW_AREAS app crypto net media texts host ui viewer tray)
set(GLW_SEES_texts app)
set(GLW_SEES_host app crypto net media texts)
set(GLW_SEES_ui app media texts)
set(GLW_SEES_viewer app crypto net media texts ui)
set(GLW_SEES_tray app crypto net media texts host ui)

# glw_area_folders(area out): the folders area sees, for glw_visible_folders; configuring fails
# when the lists above let an area see one that is not below it.
function(glw_area_folders area out)
  list(FIND GLW_AREAS ${area} rank)
  if(rank LESS 0)
    message(FATAL_ERROR "layering: ${area} is not in GLW_AREAS")
  endif()
  set(folders core/src/base proto platform-seams core/src/${area})
  foreach(seen IN LISTS GLW_SEES_${area})
    list(FIND GLW_AREAS ${seen} seen_rank)
    if(seen_rank LESS 0 OR seen_rank GREATER_EQUAL rank)
      message(FATAL_ERROR "layering: ${area} may see only areas below it in GLW_AREAS, not ${seen}")
    endif()
    list(APPEND folders core/src/${seen})
  endforeach()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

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
