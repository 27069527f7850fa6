#pragma once
// The "http" thread's server: the landing page on "/", the program itself on "/download", 404 for
// anything else. The thread accepts on a non-blocking listener and serves each connection on a
// thread of its own, a few at once and a few per peer address, so that neither one slow or silent
// client nor one address with many connections can hold the page. Every wait is cut into short
// slices that look at the stop flag; the request head has one overall deadline, a download that
// makes no progress ends, and a connection has an overall deadline, so a slow or stalled browser
// never holds the end of a share.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "base/log_limit.hpp"
#include "host/landing_page.hpp"
#include "platform/clock.hpp"
#include "platform/tcp_listener.hpp"

namespace glw {

// The whole request head must arrive within this; what came by then is answered.
inline constexpr std::chrono::milliseconds LANDING_RECEIVE_TIMEOUT{5000};
inline constexpr std::chrono::milliseconds LANDING_SEND_TIMEOUT{60000};
// A download whose client takes nothing for this long ends.
inline constexpr std::chrono::milliseconds LANDING_DOWNLOAD_STALL{10000};
// After the answer: how long what the client still sends is read and dropped, so that closing
// does not reset the connection before the client has read the answer.
inline constexpr std::chrono::milliseconds LANDING_LINGER{2000};
// Connections served at once; more wait in the listener's backlog. Room for a handful of silent
// clients besides the real ones.
inline constexpr std::size_t LANDING_MAX_CONNECTIONS = 16;
// Connections served at once for one peer address (a browser opens two or three); more from it
// are closed at once, so that one address never holds the page from the others.
inline constexpr std::size_t LANDING_CONNECTIONS_PER_ADDRESS = 4;
// How long one wait lasts before the stop flag is looked at again.
inline constexpr std::chrono::milliseconds LANDING_WAIT_SLICE{250};
// The most one connection may take, the download included (a 30 MB program at 50 kB/s).
inline constexpr std::uint64_t LANDING_CONNECTION_LIMIT_US = 600'000'000;
inline constexpr std::size_t EXE_CHUNK_BYTES = 65536;

// The request lines anyone can cause, each held to one line a second per server.
struct LandingLogs {
  LogLimiter page, download, failed;
};

// What bounds one connection: the share's stop flag, the clock and the connection's deadline.
struct ConnectionLimits {
  const std::atomic<std::uint8_t>& stop;
  Clock& clock;
  std::uint64_t deadline_us;
  LandingLogs* logs = nullptr;  // none: limits shared by every server
};

// Sends all of `data`. Fails when the stop flag rises, the deadline passes, or the peer takes
// nothing for `stall`; a send that writes nothing is a write-zero error.
IoResult<void> send_all(ByteStream& stream, std::span<const std::uint8_t> data, const ConnectionLimits& limits,
                        std::chrono::milliseconds stall = LANDING_SEND_TIMEOUT);
// Reads the request head as far as it comes within the receive time-out, counted from the start.
IoResult<std::string> read_request_head(ByteStream& stream, const ConnectionLimits& limits);
// Ends an answered connection gently: the sending side first, then what the client still sends
// is read and dropped until it closes, for at most the linger time.
void finish_connection(ByteStream& stream, const ConnectionLimits& limits);

// The head and, when asked and not empty, the body.
IoResult<void> write_response(ByteStream& stream, const ConnectionLimits& limits, std::string_view status,
                              std::string_view content_type, std::string_view body, bool send_body);
// Answers "/download" with the executable, read and sent 64 KiB at a time.
IoResult<void> send_exe(ByteStream& stream, const ConnectionLimits& limits, const std::filesystem::path& exe,
                        bool send_body);
// Reads one request and answers it (logs the page and download requests).
IoResult<void> serve_connection(ByteStream& stream, const SocketAddr& peer, std::string_view page,
                                const std::filesystem::path& exe, const ConnectionLimits& limits);

struct LandingError {
  std::string context;  // "the landing page's listener", "finding the exe for /download"
  IoError error;
  std::string text() const;
};

struct LandingServerEnv {
  const std::atomic<std::uint8_t>* stop = nullptr;
  Clock* clock = &system_clock();
  std::function<IoResult<std::filesystem::path>()> find_exe;  // empty: the running program
  LandingTexts texts = landing_texts();
};

// Serves until the stop flag is seen; fails only when it cannot start.
std::expected<void, LandingError> serve_landing_page(TcpListener& listener, const LandingServerEnv& env);

}  // namespace glw
