#pragma once
// A test fixture with a connection to the fake rendezvous service of the net_servers fixture.
#include <gtest/gtest.h>

#include <optional>

#include "net_servers.hpp"
#include "net/http_url.hpp"
#include "platform/http.hpp"

namespace glw::test {

class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GLW_REQUIRE_SERVER("rendezvous_port");
    auto c = connect_http(NetServers::get().rendezvous_url());
    ASSERT_TRUE(c) << c.error().text;
    connection_.emplace(std::move(*c));
  }
  std::optional<HttpConnection> connection_;
};

}  // namespace glw::test
