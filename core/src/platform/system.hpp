#pragma once
// Environment, folders, local time and diagnostic outputs behind the system seam.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.hpp"

namespace glw {

// An environment variable as UTF-8; nothing when unset.
std::optional<std::string> env_var(const char* name);

// The user's local application data folder: %LOCALAPPDATA% on Windows. On Linux,
// $LOCALAPPDATA when set (tests use it), else $XDG_DATA_HOME or ~/.local/share.
std::optional<std::filesystem::path> local_app_data_dir();
// Why local_app_data_dir() gives nothing: the variables it reads are unset.
std::string_view data_dir_unset_reason();
// local_app_data_dir()/glintway: where config.ini and logs/ live.
std::optional<std::filesystem::path> data_dir();

struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime local_time();

// Text to the debugger's output (OutputDebugStringW); nothing on Linux.
void debug_output(std::string_view text);
// Text to standard error. An error when it did not all get there (a pipe nobody reads any more,
// a full disk, a closed handle); a process without standard error at all (a Windows program
// started without a console) has nothing to write to and gets no error.
IoResult<void> write_stderr(std::string_view text);

}  // namespace glw

namespace glw {

std::uint32_t current_process_id();
// Ends the process at once with `code`: no exit handlers, no static destructors and no waiting
// for any thread, since a thread stuck inside a library call may hold what those would need.
[[noreturn]] void exit_process_now(int code);
// The full path of the running executable.
IoResult<std::filesystem::path> current_exe_path();

}  // namespace glw
