#include "app/log.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "app/buffered_writer.hpp"
#include "app/console_echo.hpp"
#include "platform/clock.hpp"
#include "base/text_room.hpp"
#include "base/utf.hpp"
#include "platform/background_thread.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "platform/threads.hpp"

namespace glw {

// Whether the "log" thread runs: not yet (tests start it late), or no more (it ended, or its
// thread could not start, and nothing will answer).
enum class WriterState : std::uint8_t { NotStarted, Running, Gone };

struct Logger::Shared {
  LogQueue queue{LOG_QUEUE_CAPACITY};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<WriterState> writer{WriterState::NotStarted};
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
  // Lines that failed to reach standard error: whether the file named the failure (the "log"
  // thread's), and the total it was last told.
  bool console_failure_named = false;
  std::atomic<std::uint64_t> console_failures_noted{0};
  // The crash report's line, formatted into room set aside here, and the "log" thread's own
  // (a crash while it writes). One report at a time holds `reporting`; its steps go to the
  // writer as messages that carry nothing, and the writer answers each by counting it.
  std::array<char, LOG_REPORT_ROOM> report_room{};
  std::size_t report_size = 0;
  std::array<char, LOG_REPORT_ROOM> own_report_room{};
  std::atomic<bool> reporting{false};
  std::atomic<std::uint64_t> crash_steps_asked{0};
  std::atomic<std::uint64_t> crash_steps_answered{0};
};

namespace {

constexpr char LOG_LINE_FORMAT[] = "{:>6}.{:03} {:<5} {:<14} {}\n";

// Set on the "log" thread: a flush from there writes the buffer itself instead of
// queueing a request it would never answer.
thread_local Logger::Shared* WRITER_SELF = nullptr;

bool append_to_file(Logger::Shared& w, std::string_view line, std::uint64_t limit) {
  if (w.file_bytes + line.size() > limit) return false;
  (void)w.file->write(line);  // a file error never stops the other outputs
  w.file_bytes += line.size();
  return true;
}

// The console's copy never waits long for the console's lock (ConsoleEcho::push); the crash
// report gets a little longer than the lines around it.
void to_console(Logger::Shared& w, std::string_view line, std::uint8_t outputs, LineKind kind = LineKind::Ordinary) {
  if (kind == LineKind::Panic) (void)w.console->push_report(line, outputs);
  else (void)w.console->push(line, outputs);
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
  to_console(w, line, w.log_outputs, kind);
}

// Standard error that fails cannot carry its own notice: the file names the failure once.
void name_console_failure(Logger::Shared& w) {
  if (w.console_failure_named || w.console->failed_writes() == 0) return;
  w.console_failure_named = true;
  write_to_file(w,
                fmt::format("standard error failed ({}); lines that do not reach it are counted in this file\n",
                            w.console->first_failure()),
                LineKind::Ordinary);
}

// The total of lines that did not reach standard error, when it grew since the file heard it.
void note_console_failures(Logger::Shared& w) {
  name_console_failure(w);
  const std::uint64_t failed = w.console->failed_writes();
  if (failed == w.console_failures_noted.load(std::memory_order_relaxed)) return;
  write_to_file(w, fmt::format("{} lines in all did not reach standard error\n", failed), LineKind::Ordinary);
  w.console_failures_noted.store(failed, std::memory_order_release);
}

// A step of the crash report: the report from its room, then the flush, then the answer. With
// the memory used up, the notes of lines that failed to reach the console are left out.
void take_crash_step(Logger::Shared& w, CrashStep step) {
  if (step == CrashStep::WriteReport)
    write_log_line(w, std::string_view(w.report_room.data(), w.report_size), LineKind::Panic);
  try {
    note_console_failures(w);
  } catch (const std::bad_alloc&) {
  }
  if (w.file) (void)w.file->flush();
  w.crash_steps_answered.fetch_add(1, std::memory_order_release);
}

void write_message(Logger::Shared& w, LogMsg& msg) {
  if (msg.crash != CrashStep::None) {
    take_crash_step(w, msg.crash);
  } else if (msg.flush) {
    note_console_failures(w);
    if (w.file) (void)w.file->flush();
    msg.flush->acknowledge();
  } else {
    write_log_line(w, msg.line, msg.kind);
  }
  if (const std::uint64_t lost = w.dropped.exchange(0, std::memory_order_relaxed); lost != 0)
    write_log_line(w, fmt::format("{} log lines dropped: queue full\n", lost));
  name_console_failure(w);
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
    try {
      write_message(*w, msg);
    } catch (const std::bad_alloc&) {
      // The memory is used up: the writer stays for the crash report that may follow, and the
      // notes it could not make are lost.
      w->dropped.fetch_add(1, std::memory_order_relaxed);
    }
  }
  note_console_failures(*w);
  if (w->file) (void)w->file->flush();
  w->file.reset();
  w->writer.store(WriterState::Gone, std::memory_order_release);
  WRITER_SELF = nullptr;
}

// Polls `done` every millisecond until it holds or `deadline_us` has passed on `clock`.
template <typename Done>
bool comes_true_by(Clock& clock, std::uint64_t deadline_us, Done done) {
  for (;;) {
    if (done()) return true;
    if (clock.now_us() >= deadline_us) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Puts `msg` into the queue, waiting for room until `deadline_us` on `clock`; false when none came.
bool push_until(Clock& clock, LogQueue& queue, LogMsg& msg, std::uint64_t deadline_us) {
  return comes_true_by(clock, deadline_us, [&] { return queue.try_push(msg); });
}

// Waits for the writer's answer until `deadline_us` on `clock`, in slices: the clock may be a
// test's, which the wait itself does not run on.
bool wait_for_answer(Clock& clock, FlushReply& reply, std::uint64_t deadline_us) {
  for (;;) {
    const std::uint64_t now = clock.now_us();
    const std::uint64_t left = deadline_us > now ? deadline_us - now : 0;
    if (reply.wait_for(std::chrono::microseconds(std::min<std::uint64_t>(left, 10'000)))) return true;
    if (clock.now_us() >= deadline_us) return false;
  }
}

// On the "log" thread itself, where nobody else would write them: what is queued, in order.
void write_queued_here(Logger::Shared& w) {
  while (auto msg = w.queue.try_pop()) {
    if (msg->crash != CrashStep::None) take_crash_step(w, msg->crash);
    else if (!msg->flush && !msg->close) write_log_line(w, msg->line, msg->kind);
  }
}

// One crash report at a time, and its steps: each is a message that carries nothing, and the
// writer's answer is a count, so no step allocates.
class CrashReport {
 public:
  // Waits for an earlier report to end and for the writer to have answered all its steps.
  CrashReport(Logger::Shared& w, Clock& clock, std::uint64_t deadline_us) : w_(w), clock_(clock) {
    held_ = comes_true_by(clock, deadline_us, [&] {
      bool free = false;
      return w.reporting.compare_exchange_strong(free, true, std::memory_order_acquire);
    });
    if (held_ && !comes_true_by(clock, deadline_us, [&] { return all_answered(); })) {
      w.reporting.store(false, std::memory_order_release);
      held_ = false;
    }
  }
  ~CrashReport() {
    if (held_) w_.reporting.store(false, std::memory_order_release);
  }
  CrashReport(const CrashReport&) = delete;
  CrashReport& operator=(const CrashReport&) = delete;

  bool held() const { return held_; }
  // The room for the report's line, the report's own while it is held.
  std::span<char> room() { return w_.report_room; }
  void set_size(std::size_t size) { w_.report_size = size; }

  // Hands the step to the writer and waits for its answer until `deadline_us`.
  bool take(CrashStep step, std::uint64_t deadline_us) {
    if (w_.writer.load(std::memory_order_acquire) == WriterState::Gone) return false;
    LogMsg msg;
    msg.crash = step;
    w_.crash_steps_asked.fetch_add(1, std::memory_order_relaxed);
    if (!push_until(clock_, w_.queue, msg, deadline_us)) {
      w_.crash_steps_asked.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    return comes_true_by(clock_, deadline_us, [&] {
      return all_answered() || w_.writer.load(std::memory_order_acquire) == WriterState::Gone;
    }) && all_answered();
  }

 private:
  bool all_answered() const {
    return w_.crash_steps_answered.load(std::memory_order_acquire) ==
           w_.crash_steps_asked.load(std::memory_order_relaxed);
  }
  Logger::Shared& w_;
  Clock& clock_;
  bool held_ = false;
};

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
  return fmt::format(LOG_LINE_FORMAT, elapsed_us / 1'000'000, (elapsed_us / 1000) % 1000, log_level_line_name(level),
                     thread, message);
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

std::shared_ptr<ConsoleEcho> make_console_echo(Clock& clock) {
  return std::make_shared<ConsoleEcho>(
      LOG_QUEUE_CAPACITY,
      [](std::string_view line, std::uint8_t outputs) -> IoResult<void> {
        if (outputs & TO_DEBUGGER) debug_output(line);
        if (outputs & TO_STANDARD_ERROR) return write_stderr(line);
        return {};
      },
      clock);
}

IoResult<std::shared_ptr<Logger>> Logger::create(Config config) {
  std::shared_ptr<Logger> logger(new Logger());
  logger->level_ = config.level;
  logger->flush_budget_ = config.flush_budget;
  logger->clock_ = config.clock != nullptr ? config.clock : &system_clock();
  logger->start_us_ = logger->clock_->now_us();
  logger->shared_ = std::make_shared<Shared>();
  logger->shared_->file_cap = config.file_size_cap;
  logger->shared_->panic_end = config.file_size_cap + config.file_size_reserve;
  logger->shared_->errors_end = logger->shared_->panic_end - std::min(config.file_panic_reserve, config.file_size_reserve);
  logger->shared_->log_outputs = config.echo ? TO_STANDARD_ERROR | TO_DEBUGGER : TO_DEBUGGER;
  logger->shared_->console = config.console ? std::move(config.console) : make_console_echo(*logger->clock_);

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
  WriterState expected = WriterState::NotStarted;
  if (!shared_->writer.compare_exchange_strong(expected, WriterState::Running)) return;
  if (auto started = start_background_thread([shared = shared_] {
        set_current_thread_name("log");
        run_log_writer(shared);
      });
      !started) {
    writer_error_ = started.error();
    shared_->writer.store(WriterState::Gone, std::memory_order_release);
  }
}

Logger::~Logger() {
  if (shared_->writer.load(std::memory_order_acquire) != WriterState::Running) return;
  LogMsg msg;
  msg.close = true;
  // On the system clock: a test's clock that stands still must not keep a logger from ending.
  (void)push_until(system_clock(), shared_->queue, msg, now_us() + 1'000'000);
}

std::uint64_t Logger::elapsed_us() const {
  const std::uint64_t now = clock_->now_us();
  return now > start_us_ ? now - start_us_ : 0;
}

LogMsg Logger::message_line(LogLevel level, std::string_view message) const {
  LogMsg msg{format_log_line(elapsed_us(), level, current_thread_name(), message), nullptr};
  msg.kind = level == LogLevel::Error ? LineKind::Error : LineKind::Ordinary;
  return msg;
}

std::string_view Logger::report_line(std::span<char> room, std::string_view message) const {
  const std::uint64_t elapsed = elapsed_us();
  TextRoom text(room);
  text.add(LOG_LINE_FORMAT, elapsed / 1'000'000, (elapsed / 1000) % 1000, log_level_line_name(LogLevel::Error),
           current_thread_name(), message);
  text.end_with('\n');  // a report cut at the room's end
  return text.text();
}

void Logger::log(LogLevel level, std::string_view message) {
  if (!enabled(level)) return;
  LogMsg msg = message_line(level, message);
  if (!shared_->queue.try_push(msg)) shared_->dropped.fetch_add(1, std::memory_order_relaxed);
}

bool Logger::writer_answers_by(std::uint64_t deadline_us) {
  if (shared_->writer.load(std::memory_order_acquire) == WriterState::Gone) return false;
  auto reply = std::make_shared<FlushReply>();
  LogMsg msg{{}, reply};
  if (!push_until(*clock_, shared_->queue, msg, deadline_us)) return false;
  if (shared_->writer.load(std::memory_order_acquire) != WriterState::Running) return false;
  return wait_for_answer(*clock_, *reply, deadline_us);
}

template <typename AskWriter>
void Logger::finish_on_console(AskWriter ask_writer_by) {
  const std::uint64_t until = clock_->now_us() + duration_us(LOG_CONSOLE_WAIT);
  (void)shared_->console->wait_written(LOG_CONSOLE_WAIT);
  if (file_path_ && shared_->console->failed_writes() != shared_->console_failures_noted.load(std::memory_order_acquire))
    (void)ask_writer_by(until);
}

bool Logger::flush() {
  if (WRITER_SELF == shared_.get()) {
    // On the "log" thread itself (a fatal error while writing): nobody else would answer,
    // so write what is queued (the fatal report among it) and flush here.
    write_queued_here(*shared_);
    note_console_failures(*shared_);
    if (shared_->file) (void)shared_->file->flush();
    (void)shared_->console->wait_written(LOG_CONSOLE_WAIT);
    return true;
  }
  if (!writer_answers_by(clock_->now_us() + duration_us(flush_budget_))) return false;
  finish_on_console([this](std::uint64_t until) { return writer_answers_by(until); });
  return true;
}

bool Logger::log_panic(std::string_view message) {
  // One budget for the whole report, taken first: room in the queue and the writer's answer
  // share it, and only the console's short wait comes after.
  const std::uint64_t deadline = clock_->now_us() + duration_us(flush_budget_);
  // The lines still ahead of the report get a quarter of it on their way to the console.
  shared_->console->hurry(flush_budget_ / 4);
  if (WRITER_SELF == shared_.get()) {
    // On the "log" thread itself: what is queued goes first, then the report, all written here.
    write_queued_here(*shared_);
    if (enabled(LogLevel::Error))
      write_log_line(*shared_, report_line(shared_->own_report_room, message), LineKind::Panic);
    if (shared_->file) (void)shared_->file->flush();
    (void)shared_->console->wait_written(LOG_CONSOLE_WAIT);
    return true;
  }
  // Without a writer nothing would ever make room or write the report: no wait at all then.
  if (shared_->writer.load(std::memory_order_acquire) == WriterState::Gone) return false;
  CrashReport report(*shared_, *clock_, deadline);
  if (!report.held()) return false;
  // A full queue does not lose the report: its step waits for room.
  if (enabled(LogLevel::Error)) report.set_size(report_line(report.room(), message).size());
  if (!report.take(enabled(LogLevel::Error) ? CrashStep::WriteReport : CrashStep::Flush, deadline)) return false;
  // The file's note goes as a step of the report, which allocates nothing.
  finish_on_console([&report](std::uint64_t until) { return report.take(CrashStep::Flush, until); });
  return true;
}

void Logger::console_line(std::string_view line) { (void)shared_->console->push(line, TO_STANDARD_ERROR); }

namespace {

// Set once, never dropped: the process logger lives until the process ends.
std::atomic<Logger*> PROCESS_LOGGER{nullptr};
std::shared_ptr<Logger>* PROCESS_LOGGER_KEEP = nullptr;

// The console copy for lines written before (or without) a process logger; never destroyed,
// as its thread may outlive everything else.
ConsoleEcho& fallback_console() {
  static ConsoleEcho* const echo =
      new ConsoleEcho(LOG_QUEUE_CAPACITY, [](std::string_view line, std::uint8_t) { return write_stderr(line); });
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
  if (const auto& failed = logger.writer_error())
    return std::unexpected(IoError::other(fmt::format("spawning the log thread: {}", failed->text)));
  if (logger.file_path()) return *logger.file_path();
  if (!have_folder) return LogFile(std::unexpected(fmt::format("no data folder: {}", data_dir_unset_reason())));
  return LogFile(std::unexpected(logger.no_file_reason()));
}

bool flush_log() {
  Logger* logger = PROCESS_LOGGER.load(std::memory_order_acquire);
  if (FALLBACK_CONSOLE_USED.load(std::memory_order_acquire))
    (void)fallback_console().wait_written(LOG_CONSOLE_WAIT);
  return logger != nullptr && logger->flush();
}

bool log_panic(std::string_view message) {
  Logger* logger = PROCESS_LOGGER.load(std::memory_order_acquire);
  return logger != nullptr && logger->log_panic(message);
}

std::chrono::milliseconds log_panic_limit() {
  Logger* logger = PROCESS_LOGGER.load(std::memory_order_acquire);
  return logger != nullptr ? logger->panic_limit() : std::chrono::milliseconds(0);
}

void write_console_line(std::string_view line) {
  if (Logger* logger = PROCESS_LOGGER.load(std::memory_order_acquire)) return logger->console_line(line);
  FALLBACK_CONSOLE_USED.store(true, std::memory_order_release);
  (void)fallback_console().push(line, TO_STANDARD_ERROR);
}

}  // namespace glw
