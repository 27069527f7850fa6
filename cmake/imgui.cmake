# Dear ImGui 1.86, compiled from the source that scripts/setup.sh unpacks from Debian's source
# package, with the project's own imconfig. One static library per build target.
set(GLW_IMGUI_DIR ${PROJECT_SOURCE_DIR}/third_party/imgui)
if(NOT EXISTS ${GLW_IMGUI_DIR}/imgui.cpp)
  message(FATAL_ERROR "ImGui source missing in ${GLW_IMGUI_DIR}: run scripts/setup.sh")
endif()
add_library(glw_imgui STATIC
  ${GLW_IMGUI_DIR}/imgui.cpp
  ${GLW_IMGUI_DIR}/imgui_draw.cpp
  ${GLW_IMGUI_DIR}/imgui_tables.cpp
  ${GLW_IMGUI_DIR}/imgui_widgets.cpp
)
target_include_directories(glw_imgui SYSTEM PUBLIC ${GLW_IMGUI_DIR} ${PROJECT_SOURCE_DIR}/cmake/imgui)
target_compile_definitions(glw_imgui PUBLIC IMGUI_USER_CONFIG="glw_imconfig.h")
# Third-party code: no project warnings.
target_compile_options(glw_imgui PRIVATE -w)
set_target_properties(glw_imgui PROPERTIES POSITION_INDEPENDENT_CODE ON)
