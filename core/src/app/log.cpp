#include "app/log.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "app/buffered_writer.hpp"
#include "app/console_echo.hpp"
#include "platform/clock.hpp"
#include "base/utf.hpp"
#include "platform/background_thread.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "platform/threads.hpp"

namespace glw {

struct Logger::Shared {
  LogQueue queue{LOG_QUEUE_CAPACITY};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<bool> writer_running{false};
  // Owned by the "log" thread once it runs.
  std::optional<BufferedWriter> file;
  std::uint64_t file_bytes = 0;  // written to the file so far, the header included
  std::uint64_t file_cap = LOG_FILE_SIZE_CAP;
  std::uint64_t errors_end = LOG_FILE_SIZE_CAP + LOG_FILE_ERROR_RESERVE - LOG_FILE_PANIC_RESERVE;
  std::uint64_t panic_end = LOG_FILE_SIZE_CAP + LOG_FILE_ERROR_RESERVE;
  bool file_full = false;  // past the cap: only error lines go in, until the reserve is used
  // Standard error and the debugger, which may block: never written on the "log" thread itself.
  std::shared_ptr<ConsoleEcho> console;
  std::uint8_t log_outputs = TO_STANDARD_ERROR | TO_DEBUGGER;  // where log lines are echoed
  // A crash report is on its way: nothing of the logger waits on the console's lock any more.
  std::atomic<bool> panicking{false};
};

namespace {

// Set on the "log" thread: a flush from there writes the buffer itself instead of
// queueing a request it would never answer.
thread_local Logger::Shared* WRITER_SELF = nullptr;

// How long a flush waits for the console's copy once the file has answered.
constexpr std::chrono::milliseconds CONSOLE_FLUSH_WAIT{250};

bool append_to_file(Logger::Shared& w, std::string_view line, std::uint64_t limit) {
  if (w.file_bytes + line.size() > limit) return false;
  (void)w.file->write(line);  // a file error never stops the other outputs
  w.file_bytes += line.size();
  return true;
}

void to_console(Logger::Shared& w, std::string_view line, std::uint8_t outputs) {
  if (w.panicking.load(std::memory_order_acquire)) (void)w.console->try_push(line, outputs);
  else w.console->push(line, outputs);
}

void write_to_file(Logger::Shared& w, std::string_view line, LineKind kind) {
  if (!w.file) return;
  if (!w.file_full) {
    if (append_to_file(w, line, w.file_cap)) return;
    // A runaway logger must not fill the disk: say so once and keep the file as it is, but
    // for error lines and a crash report, which go into a reserve past the cap.
    const std::string notice = fmt::format(
        "log file size limit of {} bytes reached; later lines other than errors go to standard error only\n",
        w.file_cap);
    (void)append_to_file(w, notice, w.errors_end);
    (void)w.file->flush();
    w.file_full = true;
    to_console(w, notice, w.log_outputs);
  }
  // Errors share the reserve but its last part, which is the crash report's alone.
  if (kind == LineKind::Error) (void)append_to_file(w, line, w.errors_end);
  else if (kind == LineKind::Panic) (void)append_to_file(w, line, w.panic_end);
}

// The file first, so that a console that blocks never holds the file back; a crash report is
// on disk before the console is even asked.
void write_log_line(Logger::Shared& w, std::string_view line, LineKind kind = LineKind::Ordinary) {
  write_to_file(w, line, kind);
  if (kind == LineKind::Panic && w.file) (void)w.file->flush();
  to_console(w, line, w.log_outputs);
}

void run_log_writer(std::shared_ptr<Logger::Shared> w) {
  WRITER_SELF = w.get();
  (void)set_current_thread_priority(ThreadPriority::BelowNormal);
  for (;;) {
    std::optional<LogMsg> next = w->queue.try_pop();
    if (!next) {
      // The queue ran empty: hand what is buffered to the file before waiting, so a line
      // reaches it at once; under load the buffer still batches many lines per write.
      if (w->file) (void)w->file->flush();
      next = w->queue.pop();
    }
    LogMsg msg = std::move(*next);
    if (msg.close) break;
    if (msg.flush) {
      if (w->file) (void)w->file->flush();
      msg.flush->acknowledge();
    } else {
      write_log_line(*w, msg.line, msg.kind);
    }
    if (const std::uint64_t lost = w->dropped.exchange(0, std::memory_order_relaxed); lost != 0)
      write_log_line(*w, fmt::format("{} log lines dropped: queue full\n", lost));
  }
  if (w->file) (void)w->file->flush();
  w->file.reset();
  w->writer_running.store(false, std::memory_order_release);
  WRITER_SELF = nullptr;
}

// Puts `msg` into the queue, waiting for room until `deadline`; false when none came.
bool push_until(LogQueue& queue, LogMsg& msg, std::chrono::steady_clock::time_point deadline) {
  while (!queue.try_push(msg)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// On the "log" thread itself, where nobody else would write them: what is queued, in order.
void write_queued_here(Logger::Shared& w) {
  while (auto msg = w.queue.try_pop())
    if (!msg->flush && !msg->close) write_log_line(w, msg->line, msg->kind);
}

std::shared_ptr<ConsoleEcho> make_console_echo() {
  return std::make_shared<ConsoleEcho>(LOG_QUEUE_CAPACITY, [](std::string_view line, std::uint8_t outputs) {
    if (outputs & TO_STANDARD_ERROR) write_stderr(line);
    if (outputs & TO_DEBUGGER) debug_output(line);
  });
}

std::string file_base_name(const LocalTime& t) {
  return fmt::format("glw_{:04}{:02}{:02}_{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// A new log file and its path, or why there is none.
using NewLogFile = std::expected<std::pair<std::filesystem::path, File>, std::string>;

// glw_<time>.log, else glw_<time>_2.log ... _99.log.
NewLogFile create_log_file(const std::filesystem::path& folder, const LocalTime& t) {
  const std::string base = file_base_name(t);
  for (int n = 1; n <= 99; ++n) {
    const std::string name = n == 1 ? base + ".log" : fmt::format("{}_{}.log", base, n);
    auto path = folder / name;
    auto file = create_file(path, CreateMode::New);
    if (file) return std::pair{std::move(path), std::move(*file)};
    if (file.error().kind != IoError::Kind::AlreadyExists)
      return std::unexpected(fmt::format("cannot create {}: {}", path_to_utf8(path), file.error().text));
  }
  return std::unexpected(fmt::format("every log file name of this second is taken in {}", path_to_utf8(folder)));
}

// The folder made and pruned, then the new file in it.
NewLogFile start_log_file(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("cannot create the folder {}: {}", path_to_utf8(folder), io_error_from_std(ec).text));
  }
  if (!std::filesystem::is_directory(folder, ec))
    return std::unexpected(fmt::format("{} is not a folder", path_to_utf8(folder)));
  prune_log_files(folder);
  return create_log_file(folder, local_time());
}

}  // namespace

std::string format_log_line(std::uint64_t elapsed_us, LogLevel level, std::string_view thread,
                            std::string_view message) {
  return fmt::format("{:>6}.{:03} {:<5} {:<14} {}\n", elapsed_us / 1'000'000, (elapsed_us / 1000) % 1000,
                     log_level_line_name(level), thread, message);
}

bool is_log_file_name(const std::filesystem::path& path) {
  const std::string name = path_to_utf8(path.filename());
  const std::string_view s = name;
  if (s.size() < 4 || s.substr(0, 4) != "glw_") return false;
  const auto dot = s.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const auto ext = s.substr(dot + 1);
  return ext.size() == 3 && (ext[0] | 0x20) == 'l' && (ext[1] | 0x20) == 'o' && (ext[2] | 0x20) == 'g';
}

void prune_log_files(const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> logs;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Only regular files: a FIFO or device under a log name is neither ours nor safe to open.
    std::error_code type_ec;
    if (is_log_file_name(it->path()) && it->is_regular_file(type_ec)) logs.push_back(it->path());
  }
  if (logs.size() < 5) return;
  std::sort(logs.begin(), logs.end());
  for (std::size_t i = 0; i < logs.size() - 4; ++i) {
    if (file_in_use(logs[i])) continue;  // the live log of another running instance
    std::filesystem::remove(logs[i], ec);
  }
}

IoResult<std::shared_ptr<Logger>> Logger::create(Config config) {
  std::shared_ptr<Logger> logger(new Logger());
  logger->level_ = config.level;
  logger->flush_budget_ = config.flush_budget;
  logger->start_us_ = now_us();
  logger->shared_ = std::make_shared<Shared>();
  logger->shared_->file_cap = config.file_size_cap;
  logger->shared_->panic_end = config.file_size_cap + config.file_size_reserve;
  logger->shared_->errors_end = logger->shared_->panic_end - std::min(config.file_panic_reserve, config.file_size_reserve);
  logger->shared_->log_outputs = config.echo ? TO_STANDARD_ERROR | TO_DEBUGGER : TO_DEBUGGER;
  logger->shared_->console = config.console ? std::move(config.console) : make_console_echo();

  if (config.folder) {
    if (auto created = start_log_file(*config.folder)) {
      logger->file_path_ = std::move(created->first);
      logger->shared_->file.emplace(std::move(created->second));
    } else {
      logger->no_file_reason_ = std::move(created.error());
    }
  }
  const LocalTime t = local_time();
  write_log_line(*logger->shared_, fmt::format("glintway {} log, started {:04}-{:02}-{:02} {:02}:{:02}:{:02}\n",
                                               config.version, t.year, t.month, t.day, t.hour, t.minute, t.second));
  // The header is the file's first write, made here: a file that cannot take even that (a full
  // disk) would stay empty while the console said it was in use, so it is no log file.
  if (logger->shared_->file) {
    if (auto written = logger->shared_->file->flush(); !written) {
      logger->no_file_reason_ =
          fmt::format("cannot write {}: {}", path_to_utf8(*logger->file_path_), written.error().text);
      logger->shared_->file.reset();
      std::error_code ec;
      std::filesystem::remove(*logger->file_path_, ec);
      logger->file_path_.reset();
    }
  }
  if (config.start_writer) logger->start_writer();
  return logger;
}

void Logger::start_writer() {
  if (shared_->writer_running.exchange(true)) return;
  try {
    start_background_thread([shared = shared_] {
      set_current_thread_name("log");
      run_log_writer(shared);
    });
  } catch (const std::system_error&) {
    shared_->writer_running.store(false);
  }
}

Logger::~Logger() {
  if (!shared_->writer_running.load(std::memory_order_acquire)) return;
  LogMsg msg;
  msg.close = true;
  (void)push_until(shared_->queue, msg, std::chrono::steady_clock::now() + std::chrono::seconds(1));
}

LogMsg Logger::message_line(LogLevel level, std::string_view message, LineKind kind) const {
  const std::uint64_t now = now_us();
  const std::uint64_t elapsed = now > start_us_ ? now - start_us_ : 0;
  LogMsg msg{format_log_line(elapsed, level, current_thread_name(), message), nullptr};
  msg.kind = kind;
  return msg;
}

void Logger::log(LogLevel level, std::string_view message) {
  if (!enabled(level)) return;
  LogMsg msg = message_line(level, message, level == LogLevel::Error ? LineKind::Error : LineKind::Ordinary);
  if (!shared_->queue.try_push(msg)) shared_->dropped.fetch_add(1, std::memory_order_relaxed);
}

// Gives the console's copy a short while to show the last lines before an exit; once a crash
// report is on its way, only while nobody holds the console's lock.
void wait_for_console(Logger::Shared& w, std::chrono::steady_clock::time_point deadline) {
  if (w.panicking.load(std::memory_order_acquire)) (void)w.console->wait_written_if_free(deadline);
  else (void)w.console->wait_written(deadline);
}

bool Logger::flush() {
  if (WRITER_SELF == shared_.get()) {
    // On the "log" thread itself (a fatal error while writing): nobody else would answer,
    // so write what is queued (the fatal report among it) and flush here.
    write_queued_here(*shared_);
    if (shared_->file) (void)shared_->file->flush();
    wait_for_console(*shared_, std::chrono::steady_clock::now() + CONSOLE_FLUSH_WAIT);
    return true;
  }
  // The budget covers both the wait for room and the wait for the answer.
  const auto deadline = std::chrono::steady_clock::now() + flush_budget_;
  auto reply = std::make_shared<FlushReply>();
  LogMsg msg{{}, reply};
  if (!push_until(shared_->queue, msg, deadline)) return false;
  if (!shared_->writer_running.load(std::memory_order_acquire)) return false;
  if (!reply->wait_until(deadline)) return false;
  // The answer is the file's.
  wait_for_console(*shared_, std::min(deadline, std::chrono::steady_clock::now() + CONSOLE_FLUSH_WAIT));
  return true;
}

bool Logger::log_panic(std::string_view message) {
  shared_->panicking.store(true, std::memory_order_release);
  if (!enabled(LogLevel::Error)) return flush();
  LogMsg msg = message_line(LogLevel::Error, message, LineKind::Panic);
  if (WRITER_SELF == shared_.get()) {
    // On the "log" thread itself: what is queued goes first, then the report, all written here.
    write_queued_here(*shared_);
    write_log_line(*shared_, msg.line, LineKind::Panic);
    wait_for_console(*shared_, std::chrono::steady_clock::now() + CONSOLE_FLUSH_WAIT);
    return true;
  }
  // A full queue does not lose the report: it waits for room, within the flush budget.
  if (!push_until(shared_->queue, msg, std::chrono::steady_clock::now() + flush_budget_)) return false;
  return flush();
}

void Logger::console_line(std::string_view line) { shared_->console->push(line, TO_STANDARD_ERROR); }

namespace {

// Set once, never dropped: the process logger lives until the process ends.
std::atomic<Logger*> PROCESS_LOGGER{nullptr};
std::shared_ptr<Logger>* PROCESS_LOGGER_KEEP = nullptr;

// The console copy for lines written before (or without) a process logger; never destroyed,
// as its thread may outlive everything else.
ConsoleEcho& fallback_console() {
  static ConsoleEcho* const echo = new ConsoleEcho(LOG_QUEUE_CAPACITY, [](std::string_view line, std::uint8_t) {
    write_stderr(line);
  });
  return *echo;
}
std::atomic<bool> FALLBACK_CONSOLE_USED{false};

}  // namespace

IoResult<LogFile> init_logging(LogOptions options) {
  static std::atomic<bool> claimed{false};
  if (claimed.exchange(true)) return std::unexpected(IoError::other("logger already initialized"));
  Logger::Config config;
  config.level = options.level;
  config.version = std::move(options.version);
  config.echo = options.echo;
  config.flush_budget = options.flush_budget;
  if (options.folder) config.folder = std::move(options.folder);
  else if (auto data = data_dir()) config.folder = *data / "logs";
  const bool have_folder = config.folder.has_value();
  auto created = Logger::create(std::move(config));
  if (!created) return std::unexpected(created.error());
  // Keep one reference forever so the logger is never dropped.
  PROCESS_LOGGER_KEEP = new std::shared_ptr<Logger>(std::move(*created));
  PROCESS_LOGGER.store(PROCESS_LOGGER_KEEP->get(), std::memory_order_release);
  install_log_sink(PROCESS_LOGGER_KEEP->get());
  const Logger& logger = **PROCESS_LOGGER_KEEP;
  if (logger.file_path()) return *logger.file_path();
  if (!have_folder) return LogFile(std::unexpected(fmt::format("no data folder: {}", data_dir_unset_reason())));
  return LogFile(std::unexpected(logger.no_file_reason()));
}

bool flush_log() {
  Logger* logger = PROCESS_LOGGER.load(std::memory_order_acquire);
  if (FALLBACK_CONSOLE_USED.load(std::memory_order_acquire))
    (void)fallback_console().wait_written(std::chrono::steady_clock::now() + CONSOLE_FLUSH_WAIT);
  return logger != nullptr && logger->flush();
}

bool log_panic(std::string_view message) {
  Logger* logger = PROCESS_LOGGER.load(std::memory_order_acquire);
  return logger != nullptr && logger->log_panic(message);
}

void write_console_line(std::string_view line) {
  if (Logger* logger = PROCESS_LOGGER.load(std::memory_order_acquire)) return logger->console_line(line);
  FALLBACK_CONSOLE_USED.store(true, std::memory_order_release);
  fallback_console().push(line, TO_STANDARD_ERROR);
}

}  // namespace glw
