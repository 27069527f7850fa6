// The landing page server alone, for the browser test: serves on the address given, with the
// file given as the download, prints "port N" once listening, and stops when its standard input
// closes. Logs go to standard error.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "base/log.hpp"
#include "host/landing_server.hpp"
#include "platform/tcp_listener.hpp"

namespace {

class StderrSink final : public glw::LogSink {
 public:
  bool enabled(glw::LogLevel level) const override { return level <= glw::LogLevel::Debug; }
  void log(glw::LogLevel, std::string_view message) override {
    std::cerr << message << std::endl;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: landing_page_server <ip> <file to serve as the download>\n";
    return 2;
  }
  const auto ip = glw::parse_ip_addr(argv[1]);
  if (!ip) {
    std::cerr << "not an IP address: " << argv[1] << "\n";
    return 2;
  }
  StderrSink sink;
  glw::install_log_sink(&sink);
  auto listener = glw::listen_tcp(glw::SocketAddr{*ip, 0, 0});
  if (!listener) {
    std::cerr << "listen: " << listener.error().text << "\n";
    return 1;
  }
  const auto local = listener->local_addr();
  std::cout << "port " << (local ? local->port : 0) << std::endl;

  std::atomic<std::uint8_t> stop{0};
  std::thread watcher([&stop] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    stop = 1;
  });
  glw::LandingServerEnv env;
  env.stop = &stop;
  const std::filesystem::path exe = argv[2];
  env.find_exe = [exe]() -> glw::IoResult<std::filesystem::path> { return exe; };
  const auto result = glw::serve_landing_page(*listener, env);
  watcher.join();
  glw::install_log_sink(nullptr);
  if (!result) {
    std::cerr << result.error().text() << "\n";
    return 1;
  }
  return 0;
}
