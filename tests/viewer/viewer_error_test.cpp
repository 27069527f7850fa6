/*
 * Checks three things for viewer errors: the text fmt_viewer_error gives each error variant, the
 * failure page each error leads to, and the text ids each page kind uses. failure_page_for picks a
 * page kind and decides whether the page shows the error's own text. It can also fill in page
 * details such as an address, a decode detail, or the host's version and page address.
 * planes_outgrown is the one error here that leads to no page at all.
 */
#include <gtest/gtest.h>

#include "viewer/viewer_error.hpp"

namespace glw {
namespace {

// Dereferences the parse result without checking it, so it is only for literal addresses that
// parse.
SocketAddr addr(const char* text) { return *parse_socket_addr(text); }

struct TextCase {
  ViewerError error;
  std::string text;
};

TEST(ViewerError, EveryVariantHasItsText) {
  // One IoError is reused so each wrapped variant shows its OS text; context() puts its fixed
  // prefix and a colon before it.
  IoError io = IoError::other("Connection refused (os error 111)");
  const TextCase cases[] = {
      {ViewerError::from_gpu(GpuError::text_only("no CUDA")), "no CUDA"},
      {ViewerError::from_device(DeviceError::no_such_monitor(3, 1)), DeviceError::no_such_monitor(3, 1).text()},
      {ViewerError::from_io(io), "Connection refused (os error 111)"},
      {ViewerError::context(CTX_CONNECTING, io), "connecting the UDP socket: Connection refused (os error 111)"},
      {ViewerError::rejected(REJECT_UNSUPPORTED, 4, 2, AppVersion{0, 1, 7}),
       "the host rejected us: RejectReason(5) (detail 4; host protocol 2, app 0.1.7)"},
      {ViewerError::no_answer(addr("192.0.2.7:47777")), "no answer from 192.0.2.7:47777 within 10 s"},
      {ViewerError::path_mtu(addr("[2001:db8::1]:47777")),
       "[2001:db8::1]:47777 answers small datagrams but not 1200-byte ones: the path MTU is too small, or something "
       "on the way drops large UDP datagrams"},
      {ViewerError::no_path(), "no path to the host: none of its addresses answered within 10 s"},
      {ViewerError::no_such_share(), "no such share at the Worker: the link expired, or the host stopped sharing"},
      {ViewerError::signaling("HTTP 502"), "the signaling service: HTTP 502"},
      {ViewerError::keys("no randomness"), "keys: no randomness"},
      {ViewerError::host_silent(), "the host went silent for 15 s"},
      {ViewerError::cannot_decode(UNSUPPORTED_SIZE), "this GPU cannot decode the stream: UnsupportedDetail(4)"},
      {ViewerError::planes_outgrown(), "the picture outgrew the planes; joining again"},
      {ViewerError::no_randomness(io), "no randomness for the instance id: Connection refused (os error 111)"},
      {ViewerError::message(MSG_DECODE_QUEUE_FULL), "the decode queue is full at a new generation"},
  };
  // Pins the table at 16 entries, so adding or removing a case without updating this count fails
  // the test.
  ASSERT_EQ(std::size(cases), 16u);
  for (const auto& c : cases) EXPECT_EQ(fmt_viewer_error(c.error), c.text);
}

struct PageCase {
  ViewerError error;
  FailurePageKind kind;
  bool has_text;
};

// has_text true means the page shows the formatted error; false means the page's text is empty.
TEST(FailurePages, EachErrorLeadsToItsPage) {
  using P = FailurePageKind;
  const PageCase cases[] = {
      {ViewerError::from_gpu(GpuError::text_only("x")), P::NeedsNvidiaGpu, true},
      {ViewerError::from_device(DeviceError::not_nvidia("Some GPU", 0, 0x1002)), P::NeedsNvidiaGpu, true},
      {ViewerError::from_device(DeviceError::no_such_monitor(2, 1)), P::SomethingWentWrong, true},
      {ViewerError::rejected(REJECT_WRONG_ROOM, 0, 2, {}), P::LinkExpired, false},
      {ViewerError::rejected(REJECT_DOES_NOT_OPEN, 0, 2, {}), P::LinkExpired, false},
      {ViewerError::rejected(REJECT_FULL, 0, 2, {}), P::HostFull, false},
      {ViewerError::rejected(REJECT_UNSUPPORTED, 1, 2, {}), P::SomethingWentWrong, true},
      {ViewerError::rejected(REJECT_NOT_JOINED, 0, 2, {}), P::SomethingWentWrong, true},
      {ViewerError::no_answer(addr("10.0.0.1:1")), P::NoAnswer, false},
      {ViewerError::path_mtu(addr("10.0.0.1:1")), P::LargePacketsBlocked, false},
      {ViewerError::no_path(), P::NoPath, false},
      {ViewerError::no_such_share(), P::NotShared, false},
      {ViewerError::signaling("x"), P::ServiceUnreachable, false},
      {ViewerError::host_silent(), P::HostStoppedResponding, false},
      {ViewerError::cannot_decode(UNSUPPORTED_CHROMA), P::CannotPlay, false},
      {ViewerError::from_io(IoError::other("x")), P::SomethingWentWrong, true},
      {ViewerError::context(CTX_LOCAL_ADDR, IoError::other("x")), P::SomethingWentWrong, true},
      {ViewerError::keys("x"), P::SomethingWentWrong, true},
      {ViewerError::no_randomness(IoError::other("x")), P::SomethingWentWrong, true},
      {ViewerError::message(MSG_NO_PLANE_TEXTURES), P::SomethingWentWrong, true},
  };
  for (const auto& c : cases) {
    // No direct peer address is given, and the service host is a placeholder, since neither
    // affects the kind or the text.
    auto page = failure_page_for(c.error, std::nullopt, "example.invalid");
    ASSERT_TRUE(page.has_value()) << fmt_viewer_error(c.error);
    EXPECT_EQ(page->kind, c.kind) << fmt_viewer_error(c.error);
    EXPECT_EQ(page->text, c.has_text ? fmt_viewer_error(c.error) : "") << fmt_viewer_error(c.error);
  }
  // planes_outgrown leads to no page; its text says the viewer joins again instead.
  EXPECT_FALSE(failure_page_for(ViewerError::planes_outgrown(), std::nullopt, "x").has_value());
}

TEST(FailurePages, CarryTheirDetails) {
  auto mtu = failure_page_for(ViewerError::path_mtu(addr("10.1.2.3:5")), std::nullopt, "x");
  EXPECT_EQ(mtu->address, addr("10.1.2.3:5"));
  auto cannot = failure_page_for(ViewerError::cannot_decode(UNSUPPORTED_BIT_DEPTH), std::nullopt, "x");
  EXPECT_EQ(cannot->detail, UNSUPPORTED_BIT_DEPTH);
  // A version mismatch points at the host's own landing page on a direct link.
  auto direct = failure_page_for(ViewerError::rejected(REJECT_VERSION, 0, 3, AppVersion{0, 2, 0}),
                                 addr("192.0.2.9:47777"), "service.example");
  EXPECT_EQ(direct->kind, FailurePageKind::VersionMismatch);
  EXPECT_EQ(direct->host_protocol, 3);
  EXPECT_EQ(direct->host_app, (AppVersion{0, 2, 0}));
  // On a direct link the page address is plain http to the host's own address and port; without
  // one it is https on the service host, as the next case shows.
  EXPECT_EQ(direct->page_address, "http://192.0.2.9:47777/");
  auto room = failure_page_for(ViewerError::rejected(REJECT_VERSION, 0, 3, {}), std::nullopt, "service.example");
  EXPECT_EQ(room->page_address, "https://service.example/");
  // Opening the GPU: always the NVIDIA page, whatever went wrong.
  auto gpu = gpu_open_failure_page(ViewerError::cannot_decode(UNSUPPORTED_CODEC));
  EXPECT_EQ(gpu.kind, FailurePageKind::NeedsNvidiaGpu);
  EXPECT_EQ(gpu.text, "this GPU cannot decode the stream: UnsupportedDetail(1)");
  EXPECT_EQ(host_ended_page().kind, FailurePageKind::HostStoppedSharing);
  EXPECT_EQ(stream_ended_page().text, "the stream ended");
}

TEST(FailurePages, TextIds) {
  struct Case {
    FailurePageKind kind;
    std::uint8_t detail;
    std::uint16_t title;
    std::vector<std::uint16_t> body;
  };
  using P = FailurePageKind;
  // CannotPlay chooses its body by detail: details 1, 2 and 3 each have their own body, while 4, 0
  // and 9 share one. NeedsNvidiaGpu adds SomethingWentWrong's body as a second body, and
  // HostStoppedSharing has no body.
  const Case cases[] = {
      {P::LinkExpired, 0, 86, {87}},        {P::VersionMismatch, 0, 88, {89}},
      {P::HostFull, 0, 90, {91}},           {P::CannotPlay, 1, 92, {93}},
      {P::CannotPlay, 2, 92, {94}},         {P::CannotPlay, 3, 92, {95}},
      {P::CannotPlay, 4, 92, {96}},         {P::CannotPlay, 0, 92, {96}},
      {P::CannotPlay, 9, 92, {96}},         {P::NoAnswer, 0, 97, {98}},
      {P::LargePacketsBlocked, 0, 99, {100}}, {P::NoPath, 0, 104, {105}},
      {P::NotShared, 0, 106, {107}},        {P::ServiceUnreachable, 0, 108, {109}},
      {P::HostStoppedResponding, 0, 101, {102}}, {P::HostStoppedSharing, 0, 103, {}},
      {P::NeedsNvidiaGpu, 0, 110, {111, 113}}, {P::SomethingWentWrong, 0, 112, {113}},
  };
  for (const auto& c : cases) {
    FailurePage page;
    page.kind = c.kind;
    page.detail = UnsupportedDetail{c.detail};
    auto t = failure_page_texts(page);
    EXPECT_EQ(t.title, c.title);
    // The count is checked before the loop so that a short body fails here instead of reading past
    // its end.
    ASSERT_EQ(t.body_count, c.body.size());
    for (std::size_t i = 0; i < c.body.size(); ++i) EXPECT_EQ(t.body[i], c.body[i]);
  }
}

}  // namespace
}  // namespace glw
