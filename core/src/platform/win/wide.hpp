#pragma once
// UTF-8 <-> UTF-16 for Win32 calls, and the text of a Windows error code.
#include <windows.h>

#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "base/utf.hpp"

namespace glw::win {

inline std::wstring widen(std::string_view text) {
  const std::u16string u = utf8_to_utf16(text);
  return std::wstring(u.begin(), u.end());
}

inline std::string narrow(std::wstring_view text) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// The system's message for a Win32 error code, without the trailing line break.
std::string system_message(DWORD code);
// An IoError with the message and " (os error N)", classified like std::io errors.
IoError io_error_from_win32(DWORD code);
inline IoError last_io_error() { return io_error_from_win32(GetLastError()); }

}  // namespace glw::win
