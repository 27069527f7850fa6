#pragma once
// A fake host for whole-program tests of the viewer: a UDP socket on 127.0.0.1 that opens what
// the viewer sends with the share's keys and answers by a fixed script (a Reject, a Config, or
// nothing), speaking through the program's own protocol and sealing code. It keeps every
// datagram it heard with the kernel's arrival time, so a test can check what the viewer sent
// and how far apart.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proto/messages.hpp"
#include "proto/share_token.hpp"
#include "proto/socket_addr.hpp"

namespace glw::test {

// What the fake host made of one datagram from the viewer.
enum class HeardKind : std::uint8_t {
  UnsealedProbe,  // the plain probe Hello of a viewer that joins by a direct link
  Hello,          // a sealed join Hello (1200 bytes inside)
  ProbeHello,     // a sealed probe Hello (unpadded)
  Bye,
  OtherMessage,   // any other sealed control message
  Unreadable,     // does not parse, or does not open with the share's keys
};

struct Heard {
  HeardKind kind = HeardKind::Unreadable;
  std::size_t size = 0;                    // the whole datagram as it came
  std::chrono::nanoseconds arrival{0};     // the kernel's receive time (CLOCK_REALTIME)
  std::optional<Message> message;          // the opened control message
};

// One line of a script: when the viewer sends `when`, answer with `answer`, sealed with the
// host key or as a plain datagram, the first time only or every time.
struct ScriptLine {
  HeardKind when = HeardKind::Hello;
  Message answer;
  bool sealed = true;
  bool every_time = false;
};

class ScriptedHost {
 public:
  ScriptedHost(const ShareToken& token, std::vector<ScriptLine> script);
  ~ScriptedHost();
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  // Empty when the socket is up; else why not.
  const std::string& error() const { return error_; }
  SocketAddr address() const { return address_; }
  // The direct link a viewer joins by: "glw://127.0.0.1:<port>/<token>".
  std::string direct_link() const;
  // Everything heard so far, in arrival order.
  std::vector<Heard> heard() const;
  // Waits until what was heard satisfies `done`, at most `limit`; false when it never did.
  bool wait_until_heard(const std::function<bool(const std::vector<Heard>&)>& done,
                        std::chrono::milliseconds limit) const;
  // From now on the host answers nothing (it keeps listening).
  void go_quiet() { quiet_.store(true); }

 private:
  void run();
  void handle(std::vector<std::uint8_t> bytes, std::chrono::nanoseconds arrival, const SocketAddr& from);
  void answer(const ScriptLine& line, const SocketAddr& to);

  ShareToken token_;
  std::vector<ScriptLine> script_;
  std::vector<bool> answered_;
  std::string error_;
  SocketAddr address_;
  int fd_ = -1;
  std::uint64_t next_packet_ = 0;  // of the host's control selector
  mutable std::mutex mutex_;
  mutable std::condition_variable heard_more_;
  std::vector<Heard> heard_;
  std::atomic<bool> quiet_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace glw::test
