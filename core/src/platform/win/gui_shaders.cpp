/*
 * Exposes the GUI shaders built into the program: precompiled vertex and pixel bytecode, and the
 * HLSL source as text. compile_gui_shader compiles that source at run time with the system's
 * d3dcompiler_47.dll. It caches each entry and profile result, empty or not, in a process-wide map
 * under a mutex, so the DLL is loaded and run at most once per key. compile_now loads the library,
 * looks up D3DCompile, compiles, copies the bytecode out and unloads the library.
 */
#include "platform/win/gui_shaders.hpp"

#include <map>
#include <mutex>
#include <string>

#include <d3dcompiler.h>
#include <windows.h>

#include "base/log.hpp"
#include "base/embed_file.hpp"

GLW_EMBED_FILE(glw_gui_vs, GLW_GUI_VS_PATH);
GLW_EMBED_FILE(glw_gui_ps, GLW_GUI_PS_PATH);
GLW_EMBED_FILE(glw_gui_hlsl, GLW_GUI_HLSL_PATH);

namespace glw::win {

std::span<const std::uint8_t> gui_vertex_shader() { return GLW_EMBEDDED_SPAN(glw_gui_vs); }
std::span<const std::uint8_t> gui_pixel_shader() { return GLW_EMBEDDED_SPAN(glw_gui_ps); }
std::string_view gui_shader_source() {
  const auto bytes = GLW_EMBEDDED_SPAN(glw_gui_hlsl);
  // The embedded bytes are viewed as characters without copying; D3DCompile gets the length
  // explicitly, so no terminating null is needed.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

namespace {

std::vector<std::uint8_t> compile_now(const char* entry, const char* profile) {
  // LOAD_LIBRARY_SEARCH_SYSTEM32 limits the search to the system directory, so a DLL of this name
  // beside the program or in the working directory is not picked up.
  HMODULE compiler = LoadLibraryExW(L"d3dcompiler_47.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (compiler == nullptr) {
    GLW_WARN("painter: d3dcompiler_47.dll is not there to compile the {} shader", entry);
    return {};
  }
  // If the export is missing, out stays empty and the library is still freed below.
  auto compile = reinterpret_cast<pD3DCompile>(reinterpret_cast<void*>(GetProcAddress(compiler, "D3DCompile")));
  std::vector<std::uint8_t> out;
  if (compile != nullptr) {
    const std::string_view source = gui_shader_source();
    ID3DBlob* code = nullptr;
    ID3DBlob* errors = nullptr;
    const HRESULT hr = compile(source.data(), source.size(), "gui_painter.hlsl", nullptr, nullptr, entry, profile,
                               D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, &code, &errors);
    if (SUCCEEDED(hr) && code != nullptr) {
      const auto* begin = static_cast<const std::uint8_t*>(code->GetBufferPointer());
      out.assign(begin, begin + code->GetBufferSize());
      GLW_INFO("painter: the {} shader was compiled with the system's d3dcompiler_47.dll", entry);
    } else {
      GLW_WARN("painter: compiling the {} shader failed (0x{:08X})", entry, static_cast<std::uint32_t>(hr));
    }
    // Both blobs are released on either path; the error blob's text is never logged, only the
    // HRESULT.
    if (code != nullptr) code->Release();
    if (errors != nullptr) errors->Release();
  }
  // The bytecode was already copied into out, so unloading the compiler leaves nothing pointing
  // into it.
  FreeLibrary(compiler);
  return out;
}

}  // namespace

std::vector<std::uint8_t> compile_gui_shader(const char* entry, const char* profile) {
  // Once per process and shader, whatever the outcome: every later window reuses it.
  static std::mutex mutex;
  static std::map<std::string, std::vector<std::uint8_t>> compiled;
  std::lock_guard lock(mutex);
  // For example, entry "vs" with profile "vs_5_0" gives the key "vs/vs_5_0".
  const std::string key = std::string(entry) + "/" + profile;
  if (auto it = compiled.find(key); it != compiled.end()) return it->second;
  // An empty result from a failed compile is stored too, so a failure is never retried. The lock
  // is held through compile_now, so every concurrent caller waits, whatever its key. The caller
  // gets a copy of the stored vector.
  return compiled[key] = compile_now(entry, profile);
}

}  // namespace glw::win
