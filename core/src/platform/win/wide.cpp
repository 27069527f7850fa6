/*
 * Turns Win32 and Winsock error codes into text and IoError values. system_message asks
 * FormatMessageW for the system's text and narrows it to UTF-8, and io_error_from_win32 adds a
 * kind and the numeric code.
 */
#include "platform/win/wide.hpp"

#include <fmt/format.h>

namespace glw::win {

// FormatMessageW allocates the buffer, so it is freed with LocalFree. An unknown code gives an
// empty string.
std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD len = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (len != 0 && buffer != nullptr) text = narrow(std::wstring_view(buffer, len));
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Codes with no case here keep IoError's default kind. Code 5 gives a text like "<message> (os
// error 5)".
IoError io_error_from_win32(DWORD code) {
  IoError e;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: e.kind = IoError::Kind::NotFound; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: e.kind = IoError::Kind::AlreadyExists; break;
    case ERROR_ACCESS_DENIED:
    case WSAEACCES: e.kind = IoError::Kind::PermissionDenied; break;
    case WAIT_TIMEOUT:
    case ERROR_TIMEOUT:
    case WSAETIMEDOUT: e.kind = IoError::Kind::TimedOut; break;
    case WSAEWOULDBLOCK: e.kind = IoError::Kind::WouldBlock; break;
    case WSAECONNRESET: e.kind = IoError::Kind::ConnectionReset; break;
    case WSAEINTR:
    case ERROR_OPERATION_ABORTED: e.kind = IoError::Kind::Interrupted; break;
    case ERROR_INVALID_PARAMETER:
    case WSAEINVAL: e.kind = IoError::Kind::InvalidInput; break;
    default: break;
  }
  e.code = static_cast<int>(code);
  e.text = fmt::format("{} (os error {})", system_message(code), code);
  return e;
}

}  // namespace glw::win
