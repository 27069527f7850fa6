#pragma once
// The fake NVIDIA libraries built beside the test program, loaded through the real
// backend under their driver names, with loads and frees counted.
#include <filesystem>
#include <map>
#include <string>

#include "platform/dynamic_library.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace glw::test {

inline std::filesystem::path program_dir() {
#ifdef _WIN32
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return std::filesystem::path(std::wstring(buffer, n)).parent_path();
#else
  return GLW_FAKE_LIB_DIR;
#endif
}

inline std::filesystem::path fake_library(const std::string& stem) {
#ifdef _WIN32
  return program_dir() / (stem + ".dll");
#else
  return program_dir() / (stem + ".so");
#endif
}

class FakeLibraries : public DynamicLibraries {
 public:
  // Driver file name -> fake library stem ("fake_nvcuda_partial").
  explicit FakeLibraries(std::map<std::string, std::string> files) : files_(std::move(files)) {}

  std::expected<LibraryHandle, LibraryErrorKind> load(std::string_view name, LibrarySearch) const override {
    auto it = files_.find(std::string(name));
    if (it == files_.end()) return std::unexpected(LibraryErrorKind{LibraryErrorKind::LoadFailed, 126});
    auto module = load_system_library(fake_library(it->second).string(), LibrarySearch::Default);
    if (module) ++open_;
    return module;
  }
  void free(LibraryHandle module) const override {
    --open_;
    free_library(module);
  }

  // Libraries loaded and not freed again.
  int open() const { return open_; }

 private:
  std::map<std::string, std::string> files_;
  mutable int open_ = 0;
};

}  // namespace glw::test
