#pragma once
// The loopback servers started by the net_servers CTest fixture (net_servers.py), read from
// the file that GLW_NET_SERVERS names.
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace glw::test {

class NetServers {
 public:
  static const NetServers& get() {
    static const NetServers servers;
    return servers;
  }
  // Empty when there is no such server; skip_reason() says why.
  std::optional<std::uint16_t> port(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoi(it->second));
  }
  std::string skip_reason(const std::string& key) const {
    if (!error_.empty()) return error_;
    auto it = values_.find(key + "_skip");
    return it != values_.end() ? it->second : key + " is not running";
  }
  bool may_skip(const std::string& key) const { return !error_.empty() || values_.contains(key + "_skip"); }
  std::string rendezvous_url() const { return "http://127.0.0.1:" + std::to_string(*port("rendezvous_port")); }

 private:
  NetServers() {
    const char* file = std::getenv("GLW_NET_SERVERS");
    if (file == nullptr || *file == '\0') {
      error_ = "GLW_NET_SERVERS is not set: run the tests through ctest, which starts the servers";
      return;
    }
    std::ifstream in(file);
    if (!in) {
      error_ = std::string("cannot read ") + file;
      return;
    }
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  std::map<std::string, std::string> values_;
  std::string error_;
};

}  // namespace glw::test

// Skips the test when run outside ctest or when the fixture says why the server is missing
// (coturn not installed); fails when the server should be there and is not.
#define GLW_REQUIRE_SERVER(key)                                            \
  do {                                                                     \
    const auto& glw_servers_ = ::glw::test::NetServers::get();             \
    if (!glw_servers_.port(key)) {                                         \
      if (glw_servers_.may_skip(key)) GTEST_SKIP() << glw_servers_.skip_reason(key); \
      FAIL() << glw_servers_.skip_reason(key);                             \
    }                                                                      \
  } while (0)
