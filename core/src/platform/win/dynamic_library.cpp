/*
 * Loads a system library, looks up its entry points and frees it. Failures are reported as
 * LibraryErrorKind, together with the Win32 error code when one was set.
 */
#include <windows.h>

#include "platform/dynamic_library.hpp"
#include "platform/win/wide.hpp"

namespace glw {

std::expected<LibraryHandle, LibraryErrorKind> load_system_library(std::string_view name, LibrarySearch search) {
  // Win32 reads the name only up to its first NUL, so an embedded NUL would load a shorter name;
  // such names are refused first.
  if (name.find('\0') != std::string_view::npos) return std::unexpected(LibraryErrorKind{LibraryErrorKind::NulInName});
  const std::wstring wide = win::widen(name);
  // No "cannot find the DLL" dialog for a machine without the driver.
  DWORD previous = 0;
  const bool mode_set = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous) != 0;
  HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, search == LibrarySearch::SystemFolderOnly ? LOAD_LIBRARY_SEARCH_SYSTEM32 : 0);
  // The error code is read now, because the SetThreadErrorMode call below could overwrite it.
  const DWORD code = module == nullptr ? GetLastError() : 0;
  // The previous mode is put back only if setting the new one succeeded and the old one differed
  // from it.
  if (mode_set && previous != SEM_FAILCRITICALERRORS) SetThreadErrorMode(previous, nullptr);
  if (module == nullptr) {
    // A null module with error code 0 has no code to report.
    if (code == 0) return std::unexpected(LibraryErrorKind{LibraryErrorKind::LoadFailedUnknown});
    return std::unexpected(LibraryErrorKind{LibraryErrorKind::LoadFailed, code});
  }
  return static_cast<LibraryHandle>(module);
}

std::expected<void*, LibraryErrorKind> lookup_proc(LibraryHandle module, std::string_view name) {
  auto c_name = entry_point_c_name(name);
  // The name must first become a NUL-terminated string; any error from that step is passed
  // straight through.
  if (!c_name) return std::unexpected(c_name.error());
  const FARPROC address = GetProcAddress(static_cast<HMODULE>(module), c_name->c_str());
  if (address == nullptr) {
    const DWORD code = GetLastError();
    if (code == 0) return std::unexpected(LibraryErrorKind{LibraryErrorKind::SymbolFailedUnknown});
    return std::unexpected(LibraryErrorKind{LibraryErrorKind::SymbolFailed, code});
  }
  return reinterpret_cast<void*>(address);
}

void free_library(LibraryHandle module) {
  // A null handle is ignored.
  if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace glw
