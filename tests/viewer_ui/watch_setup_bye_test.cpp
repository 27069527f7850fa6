// A watch whose set-up goes no further after admission, against a scripted host on loopback:
// the host hears the viewer give its place back with two Byes instead of holding it for 5 s.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e/scripted_host.hpp"
#include "viewer/viewer_link.hpp"
#include "viewer/watch_threads.hpp"

namespace glw {
namespace {

using namespace std::chrono_literals;

ShareToken setup_token() {
  ShareToken t;
  for (std::size_t i = 0; i < t.bytes.size(); ++i) t.bytes[i] = static_cast<std::uint8_t>(0x31 + i);
  return t;
}

Config admitted_config() {
  Config c;
  c.codec = 2;
  c.width = c.max_width = 1280;
  c.height = c.max_height = 720;
  c.frame_rate_centi = 3000;
  c.max_frame_bytes = 1 << 20;
  c.report_interval_ms = 1000;
  return c;
}

std::size_t byes_in(const std::vector<test::Heard>& heard) {
  std::size_t n = 0;
  for (const auto& h : heard) n += h.kind == test::HeardKind::Bye;
  return n;
}

TEST(WatchSetUp, AFailedOrCancelledSetUpGivesTheHostsPlaceBackWithTwoByes) {
  enum class Ending { Cancelled, NoPlanes };
  for (const Ending ending : {Ending::Cancelled, Ending::NoPlanes}) {
    const char* name = ending == Ending::Cancelled ? "Cancel during the plane wait" : "no plane textures";
    test::ScriptedHost host(setup_token(), {});
    ASSERT_EQ(host.error(), "") << name;
    std::atomic<std::uint8_t> process_stop{0};
    auto shared = new_viewer_shared(false, 100, &process_stop, StatusConnectForm{});

    auto socket = bind_udp(*parse_socket_addr("127.0.0.1:0"), 1 << 16, 1 << 20);
    ASSERT_TRUE(socket.has_value()) << name;
    ASSERT_TRUE(socket->connect(host.address()).has_value()) << name;
    auto link = open_link(std::move(*socket), derive_room_keys(setup_token()), host.address());
    ASSERT_TRUE(link.has_value()) << name;

    WatchIo io;
    io.shared = shared.get();
    io.link = std::make_unique<ViewerLink>(std::move(*link));
    io.config = admitted_config();
    std::thread window;
    if (ending == Ending::Cancelled) {
      push_command(*shared, CommandCancel{});
    } else {
      // The render thread cannot make the plane textures.
      window = std::thread([&] {
        for (;;) {
          if (auto request = take_plane_request(*shared)) {
            request->reply->set_value(std::unexpected(ViewerError::message(MSG_NO_PLANE_TEXTURES)));
            return;
          }
          shared->status_event.wait_for(10ms);
        }
      });
    }
    const AttemptEnd end = run_watch(std::move(io));
    if (window.joinable()) window.join();
    EXPECT_FALSE(end.watched) << name;

    // The Byes left before run_watch returned; the host reads them as they come.
    EXPECT_TRUE(host.wait_until_heard([](const auto& heard) { return byes_in(heard) >= 2; }, 10s))
        << name << ": the host heard " << byes_in(host.heard()) << " Byes";
    for (const auto& heard : host.heard()) {
      if (heard.kind != test::HeardKind::Bye) continue;
      EXPECT_EQ(std::get<Bye>(*heard.message), (Bye{BYE_LEAVE, UnsupportedDetail{0}})) << name;
    }
  }
}

}  // namespace
}  // namespace glw
