/*
 * Runs the landing page's HTTP server. One accepting loop hands each connection to a thread of its
 * own, which reads one request head, answers with the page, the executable or a short text error,
 * and then closes gently. Every wait lasts at most LANDING_WAIT_SLICE and goes through next_wait,
 * which fails once the stop flag is set or the connection's deadline has passed, so every loop
 * notices a shutdown. Only the accepting loop touches the worker list. Workers share with it their
 * done flag, the mutex and condition variable used to wake it, the page, the exe path and the
 * LandingLogs limiters. All of these outlive the workers, because every thread is joined before
 * serve_landing_page returns.
 */
#include "host/landing_server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <fstream>
#include <system_error>
#include <vector>

#include "app/rate_limit.hpp"
#include "base/log.hpp"
#include "base/log_limit.hpp"
#include "base/utf.hpp"
#include "host/landing_http.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "platform/thread_start.hpp"
#include "platform/threads.hpp"
#include "platform/udp.hpp"

namespace glw {
namespace {

// Converts to microseconds to match the clock's now_us; 250 ms becomes 250000.
constexpr std::uint64_t ms_to_us(std::chrono::milliseconds ms) { return static_cast<std::uint64_t>(ms.count()) * 1000; }

IoError stopping_error() { return IoError{IoError::Kind::Interrupted, "the share is stopping"}; }
// Not TimedOut: a head read that runs into it must fail, not answer what it has.
IoError deadline_error() { return IoError{IoError::Kind::Other, "the connection went on for too long"}; }

std::span<const std::uint8_t> as_bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool stopped(const ConnectionLimits& limits) { return limits.stop.load(std::memory_order_relaxed) != 0; }

// Fails when the share stops or the connection's time is up; otherwise the next wait's length.
IoResult<std::chrono::milliseconds> next_wait(const ConnectionLimits& limits) {
  // The stop flag is checked before the deadline, so a stopping share reports that it is stopping
  // even when the deadline has also passed.
  if (stopped(limits)) return std::unexpected(stopping_error());
  if (limits.clock.now_us() >= limits.deadline_us) return std::unexpected(deadline_error());
  // This is always a full slice. Callers with a shorter limit of their own cut it down with
  // ms_until.
  return LANDING_WAIT_SLICE;
}

std::chrono::milliseconds ms_until(std::uint64_t now, std::uint64_t until) {
  // Rounds up, so 1 µs left still waits 1 ms instead of 0; 1500 µs left gives 2 ms. A limit
  // already passed gives 0.
  return std::chrono::milliseconds(until > now ? (until - now + 999) / 1000 : 0);
}

// A function-local static, built on first use and shared by every server whose limits carry no
// logs pointer.
LandingLogs& shared_logs() {
  static LandingLogs logs;
  return logs;
}

LandingLogs& logs_of(const ConnectionLimits& limits) { return limits.logs != nullptr ? *limits.logs : shared_logs(); }

// The level is checked first, so a disabled level spends neither a limiter slot nor the
// formatting. When admit's result holds a value, that value goes to with_left_out along with the
// message.
#define GLW_LANDING_LOG(limiter, level, now, ...)                                                  \
  do {                                                                                            \
    if (::glw::log_enabled(level))                                                                \
      if (const auto glw_left_out_ = (limiter).admit(now))                                        \
        ::glw::log_message(level, ::glw::with_left_out(::fmt::format(__VA_ARGS__), *glw_left_out_)); \
  } while (0)

IoResult<void> answer_text(ByteStream& stream, const ConnectionLimits& limits, std::string_view status,
                           std::string_view body, bool send_body) {
  // Error answers always go out as text/plain. The caller decides whether a HEAD request drops the
  // body.
  return write_response(stream, limits, status, "text/plain", body, send_body);
}

}  // namespace

IoResult<void> send_all(ByteStream& stream, std::span<const std::uint8_t> data, const ConnectionLimits& limits,
                        std::chrono::milliseconds stall) {
  // The stall timer starts here and is reset after each send that moves data, so it measures time
  // without progress, not the length of the whole transfer.
  std::uint64_t last_progress = limits.clock.now_us();
  while (!data.empty()) {
    auto wait = next_wait(limits);
    if (!wait) return std::unexpected(wait.error());
    // Each send waits at most one slice, so the stop flag and the deadline are checked again at
    // least every 250 ms.
    auto sent = stream.send(data, *wait);
    if (!sent) {
      if (sent.error().kind != IoError::Kind::TimedOut) return std::unexpected(sent.error());
      // A timeout on its own is retried. Only after `stall` with no byte taken is it returned:
      // with the 10 s download stall, about 40 timed-out 250 ms slices in a row end the download.
      if (limits.clock.now_us() - last_progress >= ms_to_us(stall)) return std::unexpected(sent.error());
      continue;
    }
    // A send that reports zero bytes would otherwise loop forever.
    if (*sent == 0) return std::unexpected(IoError{IoError::Kind::Other, "failed to write whole buffer"});
    // The min keeps subspan within the span even if the stream reports more bytes than it was
    // given.
    data = data.subspan(std::min(*sent, data.size()));
    last_progress = limits.clock.now_us();
  }
  return {};
}

IoResult<std::string> read_request_head(ByteStream& stream, const ConnectionLimits& limits) {
  std::string head;
  std::array<std::uint8_t, REQUEST_READ_STEP> chunk{};
  // One deadline for the whole head: a client trickling a byte at a time gets no more time.
  const std::uint64_t give_up = limits.clock.now_us() + ms_to_us(LANDING_RECEIVE_TIMEOUT);
  // request_head_full is tested before each receive: a bare "\n\n" or 4096 bytes ends the reading.
  // The "\r\n\r\n" ending is tested after each receive.
  while (!request_head_full(head)) {
    auto wait = next_wait(limits);
    if (!wait) return std::unexpected(wait.error());
    const std::uint64_t now = limits.clock.now_us();
    // Unlike the deadline in next_wait, running out of head time is not an error. The partial head
    // goes to the parser, which answers 400 when the first line is incomplete.
    if (now >= give_up) break;  // answer what arrived
    // Waits for one slice or for the head's remaining time, whichever is shorter.
    auto got = stream.receive(chunk, std::min(*wait, ms_until(now, give_up)));
    if (!got) {
      if (got.error().kind == IoError::Kind::TimedOut) continue;
      return std::unexpected(got.error());
    }
    // Zero bytes means the peer has closed its sending side; what has arrived is parsed as it
    // stands.
    if (*got == 0) break;
    head.append(reinterpret_cast<const char*>(chunk.data()), *got);
    if (request_head_ended(head)) break;
  }
  return head;
}

void finish_connection(ByteStream& stream, const ConnectionLimits& limits) {
  // Shutting down the sending side tells the client the answer is complete. If the shutdown fails,
  // the function returns at once and the caller closes the stream.
  if (!stream.shutdown_send()) return;
  std::array<std::uint8_t, 4096> drop{};
  const std::uint64_t give_up = limits.clock.now_us() + ms_to_us(LANDING_LINGER);
  for (;;) {
    auto wait = next_wait(limits);
    if (!wait) return;
    const std::uint64_t now = limits.clock.now_us();
    if (now >= give_up) return;
    auto got = stream.receive(drop, std::min(*wait, ms_until(now, give_up)));
    // A timeout only leads back to the checks of stop, deadline and linger time. Any other error,
    // or a zero read because the client closed, ends the linger.
    if (!got && got.error().kind == IoError::Kind::TimedOut) continue;
    if (!got || *got == 0) return;
  }
}

IoResult<void> write_response(ByteStream& stream, const ConnectionLimits& limits, std::string_view status,
                              std::string_view content_type, std::string_view body, bool send_body) {
  // Content-Length is the body's size even for HEAD, so a HEAD answer announces the length of the
  // body it leaves out.
  std::string bytes = response_head(status, content_type, body.size());
  if (send_body) bytes += body;
  // Uses the default 60 s stall, not the download's 10 s.
  return send_all(stream, as_bytes_of(bytes), limits);
}

IoResult<void> send_exe(ByteStream& stream, const ConnectionLimits& limits, const std::filesystem::path& exe,
                        bool send_body) {
  std::ifstream file(exe, std::ios::binary);
  if (!file) return std::unexpected(IoError{IoError::Kind::NotFound, fmt::format("cannot open {}", path_to_utf8(exe))});
  std::error_code ec;
  // The length in the head comes from the file's size at this moment.
  const std::uintmax_t size = std::filesystem::file_size(exe, ec);
  if (ec) return std::unexpected(io_error_from_std(ec));

  const std::string head = download_head(size);
  // The download's head and its chunks use the shorter stall, so a client that stops reading the
  // executable is dropped after 10 s without progress.
  if (auto ok = send_all(stream, as_bytes_of(head), limits, LANDING_DOWNLOAD_STALL); !ok)
    return ok;
  if (!send_body) return {};
  std::vector<char> chunk(EXE_CHUNK_BYTES);
  for (;;) {
    // A short last read still reports its bytes through gcount. The read after it returns 0 and
    // ends the loop, and bad() then tells a read error from the end of the file.
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(file.gcount());
    if (got == 0) {
      if (file.bad()) return std::unexpected(IoError::other(fmt::format("reading {} failed", path_to_utf8(exe))));
      return {};
    }
    if (auto ok = send_all(stream, as_bytes_of(std::string_view(chunk.data(), got)), limits, LANDING_DOWNLOAD_STALL); !ok)
      return ok;
  }
}

IoResult<void> serve_connection(ByteStream& stream, const SocketAddr& peer, std::string_view page,
                                const std::filesystem::path& exe, const ConnectionLimits& limits) {
  // A failed head read, whether from stop, deadline or a socket error, returns without any answer.
  auto head = read_request_head(stream, limits);
  if (!head) return std::unexpected(head.error());
  const auto request = parse_request_line(*head);
  // A bad request always carries its body, since there is no parsed method to say HEAD.
  if (!request) return answer_text(stream, limits, "400 Bad Request", "bad request", true);
  // Paths must match exactly: "/index.html" and "/download/" both fall through to 404.
  if (request->path == "/") {
    GLW_LANDING_LOG(logs_of(limits).page, LogLevel::Info, limits.clock.now_us(), "landing page for {}", peer);
    return write_response(stream, limits, "200 OK", "text/html; charset=utf-8", page, !request->head);
  }
  if (request->path == "/download") {
    GLW_LANDING_LOG(logs_of(limits).download, LogLevel::Info, limits.clock.now_us(), "download for {}", peer);
    return send_exe(stream, limits, exe, !request->head);
  }
  return answer_text(stream, limits, "404 Not Found", "not found", !request->head);
}

std::string LandingError::text() const { return fmt::format("{}: {}", context, error.text); }

std::expected<void, LandingError> serve_landing_page(TcpListener& listener, const LandingServerEnv& env) {
  const std::atomic<std::uint8_t>& stop = *env.stop;
  Clock& clock = *env.clock;
  if (auto ok = listener.set_nonblocking(); !ok) return std::unexpected(LandingError{"the landing page's listener", ok.error()});
  // When env.find_exe is set it supplies the path; otherwise the running program's own path is
  // served.
  auto exe = env.find_exe ? env.find_exe() : current_exe_path();
  if (!exe) return std::unexpected(LandingError{"finding the exe for /download", exe.error()});
  // Built once and shared, read-only, by every worker through the lambda's reference capture.
  const std::string page = build_landing_page(env.texts);
  const auto local = listener.local_addr();
  GLW_INFO("landing page on http://{}/", local ? to_string(*local) : std::string("?"));

  // Local to this server, so its rate limits are separate from shared_logs and from those of other
  // servers.
  LandingLogs logs;
  // Connections in service, each on its own thread; a finished one says so and is joined here.
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
    IpAddr peer;
  };
  std::list<Worker> workers;
  std::mutex mutex;
  std::condition_variable finished;
  // Joins only threads whose done flag is set; such a thread has finished serving, so the join
  // waits at most for its lambda to return. No lock is needed, because only the accepting thread
  // touches workers.
  const auto reap = [&workers] {
    for (auto it = workers.begin(); it != workers.end();) {
      if (!it->done->load(std::memory_order_acquire)) {
        ++it;
        continue;
      }
      it->thread.join();
      it = workers.erase(it);
    }
  };

  while (stop.load(std::memory_order_relaxed) == 0) {
    reap();
    // At the limit, the loop waits on finished for up to one slice, then goes round again to reap
    // and to check stop.
    if (workers.size() >= LANDING_MAX_CONNECTIONS) {
      // Full: the next connection waits in the backlog until one ends.
      std::unique_lock lock(mutex);
      // The predicate reads done under the same mutex the worker holds when it stores the flag, so
      // a notify that falls between the check and the wait is not lost.
      finished.wait_for(lock, LANDING_WAIT_SLICE, [&workers] {
        return std::any_of(workers.begin(), workers.end(), [](const Worker& w) { return w.done->load(); });
      });
      continue;
    }
    auto accepted = listener.accept();
    if (!accepted) {
      // A timed-out accept is retried at once. Any other error is logged at most once every 5 s
      // and followed by a 100 ms sleep.
      if (!is_timeout(accepted.error())) {
        GLW_WARN_LIMITED(5'000'000, "landing page: {}", accepted.error().text);
        // Errors such as running out of descriptors repeat at once: do not spin on them.
        clock.sleep_until_us(clock.now_us() + 100'000);
      }
      continue;
    }
    // An empty result means no connection was waiting. wait_acceptable then waits up to one slice
    // for one; its result is ignored because the loop checks everything again.
    if (!*accepted) {
      (void)listener.wait_acceptable(LANDING_WAIT_SLICE);
      continue;
    }
    const IpAddr peer = (*accepted)->peer.ip;
    // Counts recorded workers, including any that have finished but are not yet reaped. With a
    // limit of 4, a fifth connection at once from one address is dropped.
    if (std::count_if(workers.begin(), workers.end(), [&peer](const Worker& w) { return w.peer == peer; }) >=
        static_cast<std::ptrdiff_t>(LANDING_CONNECTIONS_PER_ADDRESS)) {
      GLW_LANDING_LOG(logs.failed, LogLevel::Debug, clock.now_us(), "landing page, {}: {}", (*accepted)->peer,
                      "too many connections from this address");
      continue;  // the connection closes unanswered
    }
    // done and the accepted connection are held by shared_ptr, so the thread keeps its own
    // references. page, exe, logs, stop, clock, mutex and finished are captured by reference; they
    // stay valid because every thread is joined before this function returns.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto connection = std::make_shared<Accepted>(std::move(**accepted));
    // The thread takes the accepting thread's name, copied into a std::string so that the lambda
    // holds no view.
    const std::string_view name = current_thread_name();
    auto thread = start_thread([&, done, connection, name = std::string(name)] {
      set_current_thread_name(name);
      // Each connection's deadline is counted from the start of its thread: 600 s, the download
      // included.
      const ConnectionLimits limits{stop, clock, clock.now_us() + LANDING_CONNECTION_LIMIT_US, &logs};
      auto served = serve_connection(connection->stream, connection->peer, page, *exe, limits);
      // Only a connection served without error lingers; a failed one is closed at once.
      if (!served)
        GLW_LANDING_LOG(logs.failed, LogLevel::Debug, clock.now_us(), "landing page, {}: {}", connection->peer,
                        served.error().text);
      else
        finish_connection(connection->stream, limits);
      // The stream is closed before done is set, so a reaped worker's socket is already closed.
      connection->stream.close();
      {
        std::lock_guard lock(mutex);
        // Stored under the mutex so the accepting loop's wait predicate cannot miss it; the
        // release store pairs with the acquire load in reap.
        done->store(true, std::memory_order_release);
      }
      finished.notify_one();
    });
    // No Worker is recorded for this connection, so nothing will be joined for it.
    if (!thread) {
      GLW_WARN_LIMITED(5'000'000, "landing page: {}", thread.error().text);
      continue;  // the connection closes unanswered
    }
    workers.push_back(Worker{std::move(*thread), std::move(done), peer});
  }
  // Joins every worker, finished or not. Each of their waits checks stop through next_wait, so
  // they end soon after it is set.
  for (auto& worker : workers) worker.thread.join();
  return {};
}

}  // namespace glw
