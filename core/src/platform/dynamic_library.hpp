#pragma once
// Run-time loading of shared libraries (LoadLibraryExW / dlopen) behind a small seam, so that
// the NVIDIA loader's logic runs against fake libraries in tests.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace glw {

// Why a library or entry point could not be had. Kept for diagnosis, never shown in texts.
struct LibraryErrorKind {
  enum Kind : std::uint8_t {
    LoadFailed,           // os_code: the system's error code of the failed load
    LoadFailedUnknown,    // the load failed and the system gave no code
    SymbolFailed,         // os_code: the system's error code of the failed lookup
    SymbolFailedUnknown,  // the lookup failed and the system gave no code
    NulInName,            // a library or entry-point name holds a NUL before its end
  };
  Kind kind = LoadFailedUnknown;
  std::uint32_t os_code = 0;

  friend bool operator==(const LibraryErrorKind&, const LibraryErrorKind&) = default;
};

using LibraryHandle = void*;

// Where a library may be looked for. Linux (dlopen) always uses its usual search.
enum class LibrarySearch : std::uint8_t { Default, SystemFolderOnly };

// Loads a library by file name, with the system's critical-error dialogs off.
std::expected<LibraryHandle, LibraryErrorKind> load_system_library(std::string_view name, LibrarySearch search);
// An entry point by name; the name may carry its terminating NUL.
std::expected<void*, LibraryErrorKind> lookup_proc(LibraryHandle module, std::string_view name);
void free_library(LibraryHandle module);

// The entry-point name as a NUL-terminated string, or NulInName for an inner NUL.
std::expected<std::string, LibraryErrorKind> entry_point_c_name(std::string_view name);
// The name without its trailing NULs, as error texts show it.
std::string_view without_trailing_nuls(std::string_view name);

// The seam itself: the system's libraries by default, fakes in tests.
class DynamicLibraries {
 public:
  virtual ~DynamicLibraries() = default;
  virtual std::expected<LibraryHandle, LibraryErrorKind> load(std::string_view name, LibrarySearch search) const {
    return load_system_library(name, search);
  }
  virtual std::expected<void*, LibraryErrorKind> lookup(LibraryHandle module, std::string_view name) const {
    return lookup_proc(module, name);
  }
  virtual void free(LibraryHandle module) const { free_library(module); }
};

const DynamicLibraries& system_libraries();

}  // namespace glw
