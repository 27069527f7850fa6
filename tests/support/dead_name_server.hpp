#pragma once
// A network whose name server never answers, for a test: a network namespace of its own, named
// after this process and removed at the end, whose resolv.conf names a server on the namespace's
// loopback that reads every query (UDP and TCP) and answers none. The resolver is told to wait
// the longest it can, so a lookup there outlasts any test. Programs run inside through
// `ip netns exec` (exec_prefix); a body of the test's own runs inside with run_inside. Needs root.
#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace glw::test {

class DeadNameServer {
 public:
  // Why this machine cannot have one (a test skips with it), or nothing.
  static std::optional<std::string> unavailable() {
    if (::geteuid() != 0) return "a network namespace of the test's own (ip netns add) needs root";
    if (!std::filesystem::exists(IP)) return std::string(IP) + " is not installed";
    return std::nullopt;
  }

  DeadNameServer() {
    static std::atomic<int> made{0};
    name_ = "glw-dns-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
    if (!ip({"netns", "add", name_})) return;
    added_ = true;
    if (!ip({"-n", name_, "link", "set", "lo", "up"})) return;
    std::error_code ec;
    std::filesystem::create_directories(etc_dir(), ec);
    // The resolver's longest wait: 30 s a try, five tries.
    write_text(etc_dir() / "resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
    if (!std::filesystem::exists(etc_dir() / "resolv.conf")) {
      failure_ = "cannot write " + (etc_dir() / "resolv.conf").string();
      return;
    }
    listen_inside();
    if (!failure_.empty()) return;
    reader_ = std::thread([this] { read_queries(); });
  }

  ~DeadNameServer() {
    if (reader_.joinable()) {
      letting_go_ = false;
      wake();
      reader_.join();
    }
    for (int fd : {udp_, tcp_, wake_})
      if (fd >= 0) ::close(fd);
    for (int fd : held_) ::close(fd);
    if (added_) ip({"netns", "delete", name_});
    std::error_code ec;
    std::filesystem::remove_all(etc_dir(), ec);
  }
  DeadNameServer(const DeadNameServer&) = delete;
  DeadNameServer& operator=(const DeadNameServer&) = delete;

  // Empty when the namespace and its server stand; else what failed.
  const std::string& failure() const { return failure_; }
  const std::string& name() const { return name_; }

  // What runs a program inside, in front of its path and arguments.
  std::vector<std::string> exec_prefix() const { return {IP, "netns", "exec", name_}; }

  // Whether a query for `host` came in (a name the resolver tried under, such as the
  // search domains', does not count).
  bool asked_for(const std::string& host) const {
    std::lock_guard lock(mutex_);
    return std::find(asked_.begin(), asked_.end(), host) != asked_.end();
  }
  std::string asked() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& name : asked_) all += (all.empty() ? "" : ", ") + name;
    return all.empty() ? "nothing" : all;
  }

  // Every query waiting now gets "no such name" (later ones wait again): what frees the lookups
  // a test found still waiting.
  void let_go() {
    letting_go_ = true;
    wake();
  }

  // Runs `body` on a thread inside the namespace, with its resolv.conf in place of the
  // machine's, as `ip netns exec` runs a program; threads it starts are inside too. Nothing when
  // it ran, else why it could not.
  std::optional<std::string> run_inside(const std::function<void()>& body) const {
    std::optional<std::string> failed;
    std::thread([&] {
      if (auto entered = enter_network(); !entered.empty()) {
        failed = entered;
        return;
      }
      // A mount namespace of the thread's own, private so that nothing travels back out.
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        failed = error("a mount namespace of its own");
        return;
      }
      const std::string conf = (etc_dir() / "resolv.conf").string();
      if (::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
        failed = error("mounting the namespace's resolv.conf");
        return;
      }
      body();
    }).join();
    return failed;
  }

 private:
  static constexpr const char* IP = "/usr/sbin/ip";

  void wake() const {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  static std::string error(const std::string& what) { return what + ": " + std::strerror(errno); }

  std::filesystem::path etc_dir() const { return std::filesystem::path("/etc/netns") / name_; }

  bool ip(const std::vector<std::string>& args) {
    const ChildResult r = run_child(IP, args);
    if (r.exit_code == 0) return true;
    if (failure_.empty()) {
      failure_ = std::string(IP);
      for (const auto& a : args) failure_ += " " + a;
      failure_ += ": exit " + std::to_string(r.exit_code) + " " + r.err;
    }
    return false;
  }

  // Moves the calling thread into the namespace's network; empty when it did.
  std::string enter_network() const {
    const int ns = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) return error("opening the namespace");
    const int rc = ::setns(ns, CLONE_NEWNET);
    const std::string failed = rc == 0 ? "" : error("entering the namespace");
    ::close(ns);
    return failed;
  }

  // The server's sockets are made inside and stay there; the thread that makes them ends.
  void listen_inside() {
    std::thread([this] {
      if (auto entered = enter_network(); !entered.empty()) {
        failure_ = entered;
        return;
      }
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(53);
      at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (udp_ < 0 || tcp_ < 0 || ::bind(udp_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
          ::bind(tcp_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(tcp_, 16) != 0)
        failure_ = error("the name server's sockets");
    }).join();
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (failure_.empty() && wake_ < 0) failure_ = error("eventfd");
  }

  // The first question's name of a query, "a.b.c", and where the question ends; nothing when
  // it does not parse.
  static std::optional<std::pair<std::string, std::size_t>> question(const std::uint8_t* data, std::size_t size) {
    std::string name;
    for (std::size_t at = 12; at < size;) {
      const std::size_t length = data[at++];
      if (length == 0) {
        if (at + 4 > size) return std::nullopt;
        return std::pair{name, at + 4};  // type and class follow the name
      }
      if (length > 63 || at + length > size) return std::nullopt;
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<const char*>(data + at), length);
      at += length;
    }
    return std::nullopt;
  }

  // "No such name" for a query: its header and question, nothing else.
  static std::vector<std::uint8_t> no_such_name(const std::uint8_t* query, std::size_t question_end) {
    std::vector<std::uint8_t> answer(query, query + question_end);
    answer[2] |= 0x80;                                     // a response
    answer[3] = static_cast<std::uint8_t>(0x80 | 3);       // recursion available, NXDOMAIN
    std::fill(answer.begin() + 6, answer.begin() + 12, 0);  // no answer, authority or extra records
    return answer;
  }

  struct Query {
    sockaddr_in from{};
    std::vector<std::uint8_t> answer;
  };

  void answer(const Query& q) {
    ::sendto(udp_, q.answer.data(), q.answer.size(), 0, reinterpret_cast<const sockaddr*>(&q.from), sizeof q.from);
  }

  // Reads every query and answers none; TCP connections are held open, unanswered. let_go
  // answers those waiting and closes the connections.
  void read_queries() {
    std::uint8_t buffer[4096];
    std::vector<Query> unanswered;
    for (;;) {
      std::vector<pollfd> fds{{wake_, POLLIN, 0}, {udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
      for (int fd : held_) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) {
        if (!letting_go_.exchange(false)) return;
        std::uint64_t count = 0;
        (void)!::read(wake_, &count, sizeof count);
        for (const Query& q : unanswered) answer(q);
        unanswered.clear();
        for (int fd : held_) ::close(fd);
        held_.clear();
        continue;
      }
      if (fds[1].revents & POLLIN) {
        Query q;
        socklen_t length = sizeof q.from;
        const ssize_t n = ::recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&q.from), &length);
        if (const auto asked = n > 0 ? question(buffer, static_cast<std::size_t>(n)) : std::nullopt) {
          note(asked->first);
          q.answer = no_such_name(buffer, asked->second);
          unanswered.push_back(std::move(q));
        }
      }
      if (fds[2].revents & POLLIN) {
        const int held = ::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
        if (held >= 0) held_.push_back(held);
      }
      for (std::size_t i = 3; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        // A TCP query comes after its two-byte length.
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (const auto asked = n > 2 ? question(buffer + 2, static_cast<std::size_t>(n) - 2) : std::nullopt)
          note(asked->first);
        if (n <= 0) {
          ::close(fds[i].fd);
          held_.erase(std::find(held_.begin(), held_.end(), fds[i].fd));
        }
      }
    }
  }

  void note(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (std::find(asked_.begin(), asked_.end(), name) == asked_.end()) asked_.push_back(name);
  }

  std::string name_;
  std::string failure_;
  bool added_ = false;
  int udp_ = -1;
  int tcp_ = -1;
  int wake_ = -1;
  std::vector<int> held_;  // the reader's only
  std::atomic<bool> letting_go_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
  std::thread reader_;
};

}  // namespace glw::test
#endif
