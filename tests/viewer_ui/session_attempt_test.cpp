// One attempt on fakes: the decoder opened once, direct and room links, the host's offer, the
// decode check with its two Byes, cancels, and the watch handed what it needs.
#include "viewer/session_attempt.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "crypto/envelope_seal.hpp"
#include "proto/prefix.hpp"
#include "fake_link.hpp"
#include "fake_decoder_session.hpp"
#include "viewer/room_join.hpp"
#include "viewer/watch_threads.hpp"

namespace glw {
namespace {

// Every byte of the token is 7. The direct invites and the room keys in the offer test are all
// built from this one fixed token.
ShareToken token() {
  ShareToken t;
  t.bytes.fill(7);
  return t;
}

const SocketAddr HOST = *parse_socket_addr("127.0.0.1:47777");

// Hands the attempt a link that forwards to the rig's own, which outlives the attempt.
class ForwardLink final : public LinkPort {
 public:
  // Holds a reference, not a copy. So every send the attempt makes lands in the rig's FakeLink,
  // and tests can read its Byes with sent_of after the attempt has dropped its own link.
  explicit ForwardLink(test::FakeLink& to) : to_(to) {}
  std::uint64_t now() override { return to_.now(); }
  bool has_peer() const override { return to_.has_peer(); }
  void send_control(const Message& m) override { to_.send_control(m); }
  void send_control_to(const Message& m, const std::optional<SocketAddr>& to) override { to_.send_control_to(m, to); }
  void send_unsealed_to(std::span<const std::uint8_t> b, const SocketAddr& to) override { to_.send_unsealed_to(b, to); }
  RecvOutcome recv(std::span<std::uint8_t> buffer) override { return to_.recv(buffer); }
  IoResult<void> connect(const SocketAddr& peer) override { return to_.connect(peer); }
  void wait_until(std::uint64_t deadline) override { to_.wait_until(deadline); }

 private:
  test::FakeLink& to_;
};

// The stream the fake host admits: 1920x1080 with the same maximum, 5994 centi-frames per second
// and 8000 kbps. The "joined" log line prints these as "59.94 fps, 8000 kbps".
Config host_config() {
  Config c;
  c.width = 1920;
  c.height = 1080;
  c.max_width = 1920;
  c.max_height = 1080;
  c.frame_rate_centi = 5994;
  c.bitrate_kbps = 8000;
  return c;
}

// The seams capture the rig through this, so a Rig must outlive any SessionAttempts built from its
// seams. It counts decoder opens, collects log lines and keeps the WatchIo that the watch seam
// receives.
struct Rig {
  // Declared before shared, which keeps its address, so it is built first and destroyed last.
  std::atomic<std::uint8_t> process_stop{0};
  std::shared_ptr<ViewerShared> shared = new_viewer_shared(false, 100, &process_stop, StatusConnectForm{});
  OutputInfo output;
  ViewerOptions options;
  int decoder_opens = 0;
  test::FakeLink link;  // behind every attempt's link
  std::vector<std::string> lines;
  std::optional<WatchIo> watched;
  // The find seam reads this at call time, so a test may replace it to make find cancel, fail, or
  // admit a different stream.
  FindResult find_result = FindAdmitted{host_config(), HOST};

  Rig() {
    output.index = 0;
    output.gdi_name = "screen";
    output.adapter_description = "Test adapter";
    // This 2560x1440 size, together with the name and adapter description, is what the "showing on
    // monitor 0" log line prints.
    output.rect = {0, 0, 2560, 1440};
    output.vendor_id = 0x1002;
    // 50'000 parts per million is 5 percent. The first test checks that it reaches the WatchIo
    // unchanged.
    options.drop_ppm = 50'000;
  }

  SessionSeams seams() {
    SessionSeams s;
    // Counting the opens lets a test prove that the decoder is opened once and then kept across
    // attempts.
    s.open_decoder = [this](const OutputInfo&) -> std::expected<std::unique_ptr<DecoderSession>, GpuError> {
      ++decoder_opens;
      return std::make_unique<test::FakeDecoderSession>();
    };
    // Records the requested peer on the rig link before forwarding to it, so the direct target is
    // visible on the fake.
    s.open_direct = [this](const SocketAddr& to, const RoomKeys&) -> std::expected<std::unique_ptr<LinkPort>, ViewerError> {
      link.peer = to;
      return std::make_unique<ForwardLink>(link);
    };
    // Room joins always fail here. That is how the "room that is not open" case gets NoSuchShare
    // without a network.
    s.join_room = [this](const RoomKeys&, const JoinStop&) -> std::expected<RoomLink, ViewerError> {
      return std::unexpected(ViewerError::no_such_share());
    };
    // Builds the real join record with fixed values 1 and "test". The cap handed to an attempt
    // therefore shows up later as join.bitrate_cap_kbps.
    s.join_record = [](const ShareToken& t, JoinLimits limits, std::int64_t w, std::int64_t h, std::uint32_t cap) {
      return std::expected<Hello, ViewerError>(make_join_record(t, limits, w, h, cap, 1, "test"));
    };
    s.find = [this](LinkPort&, const Hello&, const JoinCandidates&, const std::atomic<std::uint8_t>&) {
      return find_result;
    };
    // Stands in for run_watch. It keeps the WatchIo for inspection and ends as if a watch ran
    // until the host said Bye.
    s.watch = [this](WatchIo io) {
      watched = std::move(io);
      AttemptEnd end;
      end.watched = true;
      end.host_ended = true;
      return end;
    };
    s.log = [this](LogLevel, const std::string& line) { lines.push_back(line); };
    return s;
  }
};

TEST(SessionAttempt, DirectJoinHandsTheWatchTheStreamAndOpensTheDecoderOnce) {
  Rig rig;
  SessionAttempts attempts(*rig.shared, rig.output, rig.options, rig.seams());
  const Invite target = Invite::direct_to(HOST, token());
  // The second argument is the bitrate cap; 2500 is checked below in the join record.
  const AttemptEnd end = attempts(target, 2500);
  EXPECT_TRUE(end.watched);
  EXPECT_FALSE(end.error.has_value());
  ASSERT_TRUE(rig.watched.has_value());
  EXPECT_EQ(rig.watched->config, host_config());
  // Limits and caps come from FakeDecoderSession's default capabilities, not from the host's
  // config. That is why the log line reads "up to 4096x2304".
  EXPECT_EQ(rig.watched->limits.max_width, 4096u);
  EXPECT_EQ(rig.watched->caps.codecs[1].max_height, 2304);
  EXPECT_EQ(rig.watched->caps.format_mask, 0x02);
  EXPECT_EQ(rig.watched->join.bitrate_cap_kbps, 2500u);
  EXPECT_EQ(rig.watched->drop_ppm, 50'000u);
  EXPECT_NE(rig.watched->decoder, nullptr);
  // The three lines come in this order: the monitor from rig.output, then what the decoder
  // reaches, then the admitted stream.
  const std::vector<std::string> want = {"showing on monitor 0 (screen, 2560x1440) of Test adapter",
                                         "the decoder decodes HEVC 4:2:0 8-bit up to 4096x2304",
                                         "joined 127.0.0.1:47777: 1920x1080 at 59.94 fps, 8000 kbps"};
  EXPECT_EQ(rig.lines, want);
  (void)attempts(target, 0);
  EXPECT_EQ(rig.decoder_opens, 1);  // kept for later attempts
}

TEST(SessionAttempt, AStreamBeyondTheDecoderIsRefusedWithTwoByesTenMillisecondsApart) {
  Rig rig;
  Config big = host_config();
  // 7680x4320 exceeds the fake decoder's 4096x2304. The decode check therefore fails after
  // admission, before any watch starts.
  big.max_width = 7680;
  big.max_height = 4320;
  rig.find_result = FindAdmitted{big, HOST};
  SessionAttempts attempts(*rig.shared, rig.output, rig.options, rig.seams());
  const AttemptEnd end = attempts(Invite::direct_to(HOST, token()), 0);
  ASSERT_TRUE(end.error.has_value());
  EXPECT_EQ(end.error->kind, ViewerError::Kind::CannotDecode);
  EXPECT_EQ(end.error->unsupported_detail(), UNSUPPORTED_SIZE);
  EXPECT_FALSE(rig.watched.has_value());
  // Each entry pairs the send time with the Bye, as taken from the rig link that ForwardLink fed.
  const auto byes = rig.link.sent_of<Bye>();
  ASSERT_EQ(byes.size(), 2u);
  EXPECT_EQ(byes[0].second, (Bye{BYE_UNSUPPORTED, UNSUPPORTED_SIZE}));
  EXPECT_GE(byes[1].first - byes[0].first, REFUSAL_BYE_GAP_US);
  // A CannotDecode end maps to the CannotPlay page.
  EXPECT_EQ(page_after_attempt(end, Invite::direct_to(HOST, token()), "web.example")->kind, FailurePageKind::CannotPlay);
}

TEST(SessionAttempt, OutcomesBeforeTheWatch) {
  struct Case {
    const char* name;
    bool needs_nvidia;
    bool room;
    FindResult found;
    bool stop_raised;
    std::optional<ViewerError::Kind> error;
    bool gpu_open_failed;
    bool hevc = true;
  };
  // Only the two decoder-side cases set gpu_open_failed, and only those are checked to land on the
  // NeedsNvidiaGpu page. The no-HEVC case is the only one that clears hevc.
  const Case cases[] = {
      {"an adapter that is not NVIDIA where NVDEC decodes", true, false, FindAdmitted{host_config(), HOST}, false,
       ViewerError::Kind::Device, true},
      {"a GPU that decodes no HEVC", false, false, FindAdmitted{host_config(), HOST}, false,
       ViewerError::Kind::CannotDecode, true, false},
      {"the host does not answer", false, false, ViewerError::no_answer(HOST), false, ViewerError::Kind::NoAnswer, false},
      {"cancelled while finding", false, false, FindCancelled{}, true, std::nullopt, false},
      {"a room that is not open", false, true, FindAdmitted{host_config(), HOST}, false, ViewerError::Kind::NoSuchShare,
       false},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.find_result = c.found;
    SessionSeams seams = rig.seams();
    seams.needs_nvidia = c.needs_nvidia;
    if (!c.hevc) {
      seams.open_decoder = [](const OutputInfo&) -> std::expected<std::unique_ptr<DecoderSession>, GpuError> {
        auto decoder = std::make_unique<test::FakeDecoderSession>();
        // The decoder still opens, but it reports these capabilities, so the check ends with
        // CannotDecode.
        decoder->caps_value = {false, 0, 0};
        return decoder;
      };
    }
    // Queued before the attempt starts. The fake find returns FindCancelled, and the case expects
    // neither an error nor a watch.
    if (c.stop_raised) push_command(*rig.shared, CommandCancel{});
    SessionAttempts attempts(*rig.shared, rig.output, rig.options, std::move(seams));
    const Invite target = c.room ? Invite::room(token()) : Invite::direct_to(HOST, token());
    const AttemptEnd end = attempts(target, 0);
    EXPECT_FALSE(end.watched) << c.name;
    // Compares kinds only. Nullopt stands for no error at all, so the cancelled case must end with
    // none.
    EXPECT_EQ(end.error ? std::optional(end.error->kind) : std::nullopt, c.error) << c.name;
    EXPECT_EQ(end.gpu_open_failed, c.gpu_open_failed) << c.name;
    if (c.gpu_open_failed) {
      EXPECT_EQ(page_after_attempt(end, target, "web.example")->kind, FailurePageKind::NeedsNvidiaGpu) << c.name;
    }
  }
}

TEST(SessionAttempt, AnOfferFromAnotherProtocolIsAVersionRejectionAndABrokenOneASignallingError) {
  const RoomKeys keys = derive_room_keys(token());
  CandidateList list;
  list.count = 1;
  list.entries[0].address = HOST;
  // Sealed with the real envelope code under the room's signal key, with HOST as the single
  // candidate.
  auto sealed = seal_envelope(keys.signal_key, EnvelopeRole::HostOffer, AppVersion{0, 9, 1}, list);
  ASSERT_TRUE(sealed.has_value());

  auto opened = open_offer(keys, *sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->list.count, 1);

  std::vector<std::uint8_t> newer = *sealed;
  // A protocol one past ours comes back as a version rejection that carries the host's protocol,
  // not as a broken seal.
  newer[4] = PROTOCOL_VERSION + 1;  // the sender's protocol byte
  auto rejected = open_offer(keys, newer);
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().kind, ViewerError::Kind::Rejected);
  EXPECT_EQ(rejected.error().reason, REJECT_VERSION);
  EXPECT_EQ(rejected.error().host_protocol, PROTOCOL_VERSION + 1);
  // With no invite, the version page points at the root of the given web host.
  const auto page = failure_page_for(rejected.error(), std::nullopt, "web.example");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->kind, FailurePageKind::VersionMismatch);
  EXPECT_EQ(page->page_address, "https://web.example/");

  std::vector<std::uint8_t> tampered = *sealed;
  // Flipping one bit of the last byte breaks the seal. The error is Signaling, and its text names
  // the offer.
  tampered.back() ^= 1;
  auto broken = open_offer(keys, tampered);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, ViewerError::Kind::Signaling);
  EXPECT_TRUE(broken.error().text.starts_with("the offer: ")) << broken.error().text;
  // An offer cut to 10 bytes is reported the same way.
  auto short_offer = open_offer(keys, std::span(*sealed).first(10));
  ASSERT_FALSE(short_offer.has_value());
  EXPECT_TRUE(short_offer.error().text.starts_with("the offer: ")) << short_offer.error().text;
}

// Admitted, the host holds a place for us: a watch whose set-up fails or is cancelled gives it
// back at once with Bye, twice, 10 ms apart, as at the end of a watch.
TEST(SessionAttempt, ASetUpThatFailsAfterAdmissionSaysByeTwice) {
  for (const bool cancelled : {true, false}) {
    Rig rig;
    WatchIo io;
    io.shared = rig.shared.get();
    // Forwards to the rig link, so the Byes run_watch sends can be read after io has been moved
    // away.
    io.link = std::make_unique<ForwardLink>(rig.link);
    io.config = host_config();
    std::thread window;
    if (cancelled) {
      // Queued before run_watch starts, so set-up stops without an error.
      push_command(*rig.shared, CommandCancel{});
    } else {
      // The render thread cannot make the plane textures.
      window = std::thread([&] {
        for (;;) {
          if (auto request = take_plane_request(*rig.shared)) {
            request->reply->set_value(std::unexpected(ViewerError::message(MSG_NO_PLANE_TEXTURES)));
            return;
          }
          rig.shared->status_event.wait_for(std::chrono::milliseconds(10));
        }
      });
    }
    const AttemptEnd end = run_watch(std::move(io));
    // Only the no-planes case started a thread; a default-constructed thread is not joinable.
    if (window.joinable()) window.join();
    EXPECT_FALSE(end.watched);
    EXPECT_EQ(end.error.has_value(), !cancelled);
    const auto byes = rig.link.sent_of<Bye>();
    ASSERT_EQ(byes.size(), 2u) << (cancelled ? "cancelled" : "no planes");
    EXPECT_EQ(byes[0].second, (Bye{BYE_LEAVE, UnsupportedDetail{0}}));
    EXPECT_EQ(byes[1].second, byes[0].second);
    // 10'000 µs is the 10 ms gap. Both Byes are BYE_LEAVE with detail 0, unlike the refusal's
    // BYE_UNSUPPORTED.
    EXPECT_GE(byes[1].first - byes[0].first, 10'000u);
  }
}

}  // namespace
}  // namespace glw
