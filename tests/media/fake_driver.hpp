#pragma once
// Windows only: the recording fakes of NVIDIA's three driver libraries in this test prefix's
// system32 (a private Wine prefix under the build folder), the calls they recorded, and a test
// fixture with Wine's Direct3D 11 device. The test program registers FakeDriverFiles once.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fake_libraries.hpp"
#include "platform/win/d3d_device.hpp"

namespace glw {

using Lines = std::vector<std::string>;

inline std::filesystem::path system_dir() {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  return std::filesystem::path(std::wstring(buffer, n));
}

// Puts the three recording fakes into system32 for the whole run.
class FakeDriverFiles : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const auto& [stem, name] : FILES) {
      std::filesystem::copy_file(test::fake_library(stem), system_dir() / name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  void TearDown() override {
    for (const auto& [stem, name] : FILES) {
      std::error_code ec;
      std::filesystem::remove(system_dir() / name, ec);
    }
  }

 private:
  static constexpr std::pair<const char*, const char*> FILES[] = {
      {"recording_nvenc", "nvEncodeAPI64.dll"}, {"recording_cuda", "nvcuda.dll"}, {"recording_cuvid", "nvcuvid.dll"}};
};

// The calls a loaded fake recorded since its last reset, one per line.
inline Lines recorded(const wchar_t* library) {
  HMODULE module = GetModuleHandleW(library);
  if (module == nullptr) return {"(not loaded)"};
  auto log = reinterpret_cast<const char* (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "glw_fake_log")));
  Lines lines;
  std::istringstream in(log());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline void reset(const wchar_t* library) {
  HMODULE module = GetModuleHandleW(library);
  if (module == nullptr) return;
  auto clear = reinterpret_cast<void (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "glw_fake_reset")));
  clear();
}

class FakeDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display for Wine (run under xvfb-run)";
    auto made = create_default_device();
    ASSERT_TRUE(made.has_value()) << made.error().text();
    device = std::move(*made);
  }

  std::vector<win::ComRef<ID3D11Texture2D>> nv12_textures(int count, UINT width, UINT height) {
    std::vector<win::ComRef<ID3D11Texture2D>> textures;
    for (int i = 0; i < count; ++i) {
      // Wine 8 makes NV12 textures only without bind flags (E_INVALIDARG otherwise); the
      // fake driver never looks inside them.
      auto texture = create_texture_2d(device, width, height, DXGI_FORMAT_NV12, 0);
      EXPECT_TRUE(texture.has_value()) << texture.error().text();
      textures.push_back(texture ? std::move(*texture) : win::ComRef<ID3D11Texture2D>{});
    }
    return textures;
  }

  D3dDevice device;
};

}  // namespace glw
