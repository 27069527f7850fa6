#pragma once
// The process logger: callers format on their own thread and hand the line to a bounded
// queue without ever blocking; the "log" thread writes lines to the log file and hands a
// copy for standard error and the debugger to a thread of its own, so a console that blocks
// never holds the file back. Use the GLW_ERROR ... GLW_TRACE macros.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "base/log_level.hpp"
#include "app/console_echo.hpp"
#include "app/log_queue.hpp"
#include "base/io_error.hpp"
#include "platform/clock.hpp"

namespace glw {

struct LogOptions {
  LogLevel level = LogLevel::Info;
  std::optional<std::filesystem::path> folder;  // none: <data folder>/logs
  std::string version;
  bool echo = true;  // also write to standard error
  std::chrono::milliseconds flush_budget{1000};
};

inline constexpr std::size_t LOG_QUEUE_CAPACITY = 4096;
// A run's log file takes ordinary lines up to here; later ones go to standard error only.
inline constexpr std::uint64_t LOG_FILE_SIZE_CAP = 64ull << 20;
// Past the cap, error lines and a crash report still go in until this much more is written.
inline constexpr std::uint64_t LOG_FILE_ERROR_RESERVE = 1ull << 20;
// The last part of that reserve only the crash report may use, so that a runaway error logger,
// the likeliest way to reach the cap, cannot crowd it out.
inline constexpr std::uint64_t LOG_FILE_PANIC_RESERVE = 64ull << 10;

// The longest crash report line, its time and thread included: room for it is set aside when
// the logger starts, so the report is made without allocating. A longer one is cut.
inline constexpr std::size_t LOG_REPORT_ROOM = 48 * 1024;

// "{:>6}.{:03} {:<5} {:<14} {}\n"
std::string format_log_line(std::uint64_t elapsed_us, LogLevel level, std::string_view thread, std::string_view message);

// "glw_" + ... + ".log" in any letter case of the extension.
bool is_log_file_name(const std::filesystem::path& path);
// Deletes the oldest log files so that four remain beside the one about to be created;
// a file another running instance still writes is never deleted.
void prune_log_files(const std::filesystem::path& folder);

// How long a flush or a crash report waits, beyond the writer's answer, for the console's copy.
inline constexpr std::chrono::milliseconds LOG_CONSOLE_WAIT{250};

// One logger: the queue, the dropped-line counter and the writer thread.
class Logger final : public LogSink {
 public:
  struct Config {
    LogLevel level = LogLevel::Info;
    std::optional<std::filesystem::path> folder;  // none: no file
    std::string version;
    bool echo = true;
    bool start_writer = true;  // tests may start the writer later to fill the queue
    std::chrono::milliseconds flush_budget{1000};  // how long flush() waits for the writer in all
    std::uint64_t file_size_cap = LOG_FILE_SIZE_CAP;
    std::uint64_t file_size_reserve = LOG_FILE_ERROR_RESERVE;
    std::uint64_t file_panic_reserve = LOG_FILE_PANIC_RESERVE;  // part of file_size_reserve
    std::shared_ptr<ConsoleEcho> console;  // none: one of its own (tests hand in theirs)
    Clock* clock = nullptr;  // times lines and waits; none: the system clock (tests drive it by hand)
  };
  // Creates the folder, prunes it, opens the new file, writes the header and starts the
  // "log" thread. Returns the logger and the file's path (none: console only).
  static IoResult<std::shared_ptr<Logger>> create(Config config);
  // Lets the writer finish what is queued, flush and close the file, then end.
  ~Logger();

  bool enabled(LogLevel level) const override {
    return level != LogLevel::Off && static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(level_);
  }
  void log(LogLevel level, std::string_view message) override;
  // Asks the writer to flush and waits for its answer, the flush budget (one second) at most
  // in all, room in the queue included. True when the writer answered: everything logged
  // before the call is in the file. The console's copy then gets LOG_CONSOLE_WAIT more at
  // most, and if lines failed to reach standard error meanwhile, their total goes to the file.
  // Without a writer (its thread could not start) nothing waits.
  bool flush();
  // The crash report: logged at error level, waiting for room in the queue rather than dropped,
  // written and flushed to the file before the console sees it, and then flushed. Room, the
  // writer's answer and the lines ahead of the report on their way to the console all share
  // one flush budget; only the console's wait of LOG_CONSOLE_WAIT comes after it. From its start
  // every line waits for the console's lock only briefly, so a thread that died holding it
  // keeps the report from neither the file nor the caller. Nothing on its way allocates, on the
  // caller's thread or the writer's: its line goes into room set aside at the start (at most
  // LOG_REPORT_ROOM bytes), so a crash with the memory used up or the heap broken still reports.
  // One report at a time: a second caller waits for the first, within its own budget.
  bool log_panic(std::string_view message);
  // The longest log_panic takes.
  std::chrono::milliseconds panic_limit() const { return flush_budget_ + LOG_CONSOLE_WAIT; }
  // A line for standard error only (never the file or the debugger), behind the log lines
  // already handed to the console; never waits on the console.
  void console_line(std::string_view line);
  void start_writer();

  const std::optional<std::filesystem::path>& file_path() const { return file_path_; }
  // Why a folder was given but there is no file ("cannot create <path>: <error>").
  const std::string& no_file_reason() const { return no_file_reason_; }
  // Why the writer's thread could not start; none while it runs or before it was started.
  const std::optional<IoError>& writer_error() const { return writer_error_; }

  struct Shared;  // what the writer thread shares with the logger

 private:
  Logger() = default;
  // Microseconds since the logger started, on its clock.
  std::uint64_t elapsed_us() const;
  // `message` as a line of this logger, timed from its start and named after this thread.
  LogMsg message_line(LogLevel level, std::string_view message) const;
  // The same for the crash report, written into `room` without allocating.
  std::string_view report_line(std::span<char> room, std::string_view message) const;
  // Queues a flush request and waits for the writer's answer, until `deadline_us` at most.
  bool writer_answers_by(std::uint64_t deadline_us);
  // After the writer's answer: the console's short wait, then the total of lines that failed
  // to reach standard error goes to the file if it grew meanwhile, through
  // `ask_writer_by(deadline_us)`, which asks the writer for it and waits for its answer.
  template <typename AskWriter>
  void finish_on_console(AskWriter ask_writer_by);
  LogLevel level_ = LogLevel::Info;
  std::chrono::milliseconds flush_budget_{1000};
  Clock* clock_ = nullptr;
  std::optional<IoError> writer_error_;
  std::uint64_t start_us_ = 0;
  std::optional<std::filesystem::path> file_path_;
  std::string no_file_reason_;
  std::shared_ptr<Shared> shared_;
};

// The process log file's path, or why the run has none.
using LogFile = std::expected<std::filesystem::path, std::string>;
// The console copy the logger makes for itself: standard error and the debugger.
std::shared_ptr<ConsoleEcho> make_console_echo(Clock& clock = system_clock());

// The process logger (a once-set cell). Errors: "logger already initialized".
IoResult<LogFile> init_logging(LogOptions options);
// The process logger's flush; false when there is none or its writer did not answer in time.
bool flush_log();
// The process logger's crash report (Logger::log_panic); false when there is no logger.
bool log_panic(std::string_view message);
// The longest log_panic takes (Logger::panic_limit); zero without a process logger.
std::chrono::milliseconds log_panic_limit();
// A line for the console (standard error) that must never hold up its caller: through the
// process logger's console copy, or, before there is one, a console copy of its own.
void write_console_line(std::string_view line);

}  // namespace glw
