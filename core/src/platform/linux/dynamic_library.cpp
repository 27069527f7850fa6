/*
 * Loads shared libraries and looks up their symbols through dlopen and dlsym; the search mode is
 * ignored, and failures are only reported as kinds, without text.
 */
#include <dlfcn.h>

#include <string>

#include "platform/dynamic_library.hpp"

namespace glw {

std::expected<LibraryHandle, LibraryErrorKind> load_system_library(std::string_view name, LibrarySearch) {
  // An embedded NUL would cut the C string short and load a different name.
  if (name.find('\0') != std::string_view::npos) return std::unexpected(LibraryErrorKind{LibraryErrorKind::NulInName});
  const std::string c_name(name);
  // RTLD_NOW resolves every symbol at load, so missing ones fail here; RTLD_LOCAL keeps the
  // library's symbols out of the global namespace.
  void* module = dlopen(c_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  // dlopen reports text, not a code.
  if (module == nullptr) return std::unexpected(LibraryErrorKind{LibraryErrorKind::LoadFailedUnknown});
  return module;
}

std::expected<void*, LibraryErrorKind> lookup_proc(LibraryHandle module, std::string_view name) {
  auto c_name = entry_point_c_name(name);
  if (!c_name) return std::unexpected(c_name.error());
  // Clears any earlier error that dlerror still holds.
  dlerror();
  void* address = dlsym(module, c_name->c_str());
  if (address == nullptr) return std::unexpected(LibraryErrorKind{LibraryErrorKind::SymbolFailedUnknown});
  return address;
}

void free_library(LibraryHandle module) {
  if (module != nullptr) dlclose(module);
}

}  // namespace glw
