/*
 * Registers the program's URL scheme for the current user by writing four values under
 * HKEY_CURRENT_USER: the scheme's description, its empty "URL Protocol" value, its icon and its
 * open command. The command key is read first, so a registration that already holds the same
 * command writes nothing.
 */
#include <windows.h>

#include "platform/detail/url_scheme_texts.hpp"
#include "platform/url_scheme.hpp"
#include "platform/win/registry.hpp"
#include "platform/win/wide.hpp"

namespace glw {

namespace win {

// An empty name sets the key's default value. The byte count includes the closing NUL, so "abc"
// takes (3 + 1) * sizeof(wchar_t) bytes.
IoResult<void> write_registry_string(std::string_view key, std::string_view name, std::string_view data) {
  HKEY handle = nullptr;
  const LSTATUS created = RegCreateKeyExW(HKEY_CURRENT_USER, widen(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_WRITE, nullptr, &handle, nullptr);
  if (created != ERROR_SUCCESS) return std::unexpected(io_error_from_win32(static_cast<DWORD>(created)));
  const std::wstring wide = widen(data);
  const LSTATUS set = RegSetValueExW(handle, name.empty() ? nullptr : widen(name).c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(wide.c_str()),
                                     static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  if (set != ERROR_SUCCESS) return std::unexpected(io_error_from_win32(static_cast<DWORD>(set)));
  return {};
}

// Only the key's default REG_SZ value is read, into a 1024-character buffer. Any failure gives
// nullopt.
std::optional<std::string> read_registry_string(std::string_view key) {
  wchar_t buffer[1024] = {};
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CURRENT_USER, widen(key).c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::wstring_view text(buffer, 1024);
  // The text is cut at the first NUL. If there is none, find returns npos and all 1024 characters
  // are kept.
  text = text.substr(0, text.find(L'\0'));
  return narrow(text);
}

}  // namespace win

IoResult<bool> register_url_scheme(const std::filesystem::path& exe) {
  const std::string exe_text = win::narrow(exe.native());
  const std::string command = scheme_open_command(exe_text);
  // false means the command already matches and nothing was written.
  if (win::read_registry_string(SCHEME_COMMAND_KEY) == command) return false;
  const struct {
    std::string_view key, name;
    std::string data;
  } values[] = {
      {SCHEME_KEY, "", std::string(SCHEME_DESCRIPTION)},
      {SCHEME_KEY, "URL Protocol", ""},
      {SCHEME_ICON_KEY, "", scheme_icon_text(exe_text)},
      {SCHEME_COMMAND_KEY, "", command},
  };
  // The values are written in order. The first failure returns at once and leaves the earlier
  // values in place.
  for (const auto& v : values) {
    if (auto w = win::write_registry_string(v.key, v.name, v.data); !w) return std::unexpected(w.error());
  }
  return true;
}

}  // namespace glw
