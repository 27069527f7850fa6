#pragma once
// The GUI painter's shader bytecode, compiled at build time and built into the program, and
// its HLSL source for a one-time compile with the system's d3dcompiler_47.dll should a
// driver refuse the built-in bytecode.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace glw::win {

std::span<const std::uint8_t> gui_vertex_shader();
std::span<const std::uint8_t> gui_pixel_shader();
std::string_view gui_shader_source();

// Compiles the source with the system's d3dcompiler_47.dll, once per process and shader;
// empty on any failure (logged).
std::vector<std::uint8_t> compile_gui_shader(const char* entry, const char* profile);

}  // namespace glw::win
