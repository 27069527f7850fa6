#pragma once
// Winsock's start and its error values, shared by the UDP and TCP sockets.
#include <winsock2.h>
#include <windows.h>

#include <mutex>

#include "base/io_error.hpp"
#include "platform/win/wide.hpp"

namespace glw::win {

inline IoError wsa_error(int code) { return io_error_from_win32(static_cast<DWORD>(code)); }
inline IoError last_wsa_error() { return wsa_error(WSAGetLastError()); }

// WSAStartup once per process; its result is kept for every later caller.
inline IoResult<void> start_winsock() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    WSADATA data{};
    result = WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (result != 0) return std::unexpected(wsa_error(result));
  return {};
}

}  // namespace glw::win
