#include <windows.h>

#include <cstdlib>
#include <string_view>

#include "platform/system.hpp"
#include "platform/win/wide.hpp"

namespace glw {

std::optional<std::string> env_var(const char* name) {
  const std::wstring wname = win::widen(name);
  const DWORD needed = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(needed, L'\0');
  const DWORD len = GetEnvironmentVariableW(wname.c_str(), value.data(), needed);
  value.resize(len);
  return win::narrow(value);
}

std::optional<std::filesystem::path> local_app_data_dir() {
  auto v = env_var("LOCALAPPDATA");
  if (!v || v->empty()) return std::nullopt;
  return std::filesystem::path(win::widen(*v));
}

std::string_view data_dir_unset_reason() { return "LOCALAPPDATA is not set"; }

LocalTime local_time() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

void debug_output(std::string_view text) { OutputDebugStringW(win::widen(text).c_str()); }

namespace {

// Hands `rest` to `write` (which says how much it took) until all of it is taken.
template <typename Char, typename Write>
IoResult<void> write_in_parts(std::basic_string_view<Char> rest, Write write) {
  while (!rest.empty()) {
    DWORD written = 0;
    if (!write(rest, written)) return std::unexpected(win::last_io_error());
    if (written == 0) return std::unexpected(win::io_error_from_win32(ERROR_WRITE_FAULT));
    rest.remove_prefix(written);
  }
  return {};
}

}  // namespace

IoResult<void> write_stderr(std::string_view text) {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  // No standard error at all (a program started without a console): nothing is lost.
  if (h == nullptr) return {};
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(win::io_error_from_win32(ERROR_INVALID_HANDLE));
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    // A console shows UTF-16 correctly whatever its code page; bytes only in that page.
    const std::wstring wide = win::widen(text);
    return write_in_parts(std::wstring_view(wide), [h](std::wstring_view rest, DWORD& written) {
      return WriteConsoleW(h, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) != 0;
    });
  }
  return write_in_parts(text, [h](std::string_view rest, DWORD& written) {
    return WriteFile(h, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) != 0;
  });
}

}  // namespace glw

namespace glw {

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

void exit_process_now(int code) {
  // Not ExitProcess: it detaches every DLL after the other threads are gone, and waits for the
  // loader's lock, which one of them may have held.
  (void)TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  std::_Exit(code);  // only if the process could not end itself
}

}  // namespace glw

namespace glw {

IoResult<std::filesystem::path> current_exe_path() {
  // Long paths do not fit MAX_PATH; grow until the name is not cut.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD len = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (len == 0) return std::unexpected(win::last_io_error());
    if (len < buffer.size()) {
      buffer.resize(len);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::unexpected(win::io_error_from_win32(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace glw
