/*
 * Linux versions of the platform helpers: environment lookups, the data folder, local time,
 * writing to standard error, the process id, immediate exit and the executable's path.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "platform/files.hpp"
#include "platform/system.hpp"

namespace glw {

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::filesystem::path> local_app_data_dir() {
  // LOCALAPPDATA is checked first, and an empty variable counts as unset at each step.
  if (auto v = env_var("LOCALAPPDATA"); v && !v->empty()) return std::filesystem::path(*v);
  if (auto v = env_var("XDG_DATA_HOME"); v && !v->empty()) return std::filesystem::path(*v);
  if (auto v = env_var("HOME"); v && !v->empty()) return std::filesystem::path(*v) / ".local" / "share";
  return std::nullopt;
}

std::string_view data_dir_unset_reason() { return "LOCALAPPDATA, XDG_DATA_HOME and HOME are not set"; }

LocalTime local_time() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm counts years from 1900 and months from 0, so tm_mon 0 becomes month 1.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Debug output is discarded on this platform.
void debug_output(std::string_view) {}

IoResult<void> write_stderr(std::string_view text) {
  while (!text.empty()) {
    // Loops because write may take only part of the text; an interrupted write is retried.
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(io_error_from_std(std::error_code(errno, std::generic_category())));
    // A write of zero bytes is an error, so the loop cannot spin forever.
    if (n == 0) return std::unexpected(io_error_from_std(std::make_error_code(std::errc::io_error)));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace glw

namespace glw {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

// _exit skips atexit handlers, static destructors and stdio buffer flushing.
void exit_process_now(int code) { ::_exit(code); }

}  // namespace glw

namespace glw {

IoResult<std::filesystem::path> current_exe_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(io_error_from_std(ec));
  return path;
}

}  // namespace glw
