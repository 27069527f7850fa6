// Windows only: the viewer's decoder thread on NVDEC and CUDA, through the recording fakes of the
// driver libraries in this prefix's system32 and real plane textures from Wine's Direct3D 11.
// The calls the fakes record are what a GPU would be asked to do.
#include <windows.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "fake_driver.hpp"
#include "platform/video_decoder.hpp"
#include "platform/win/d3d_plane_slot.hpp"
#include "support/fake_clock.hpp"
#include "support/test_env.hpp"
#include "viewer/decoder_loop.hpp"

namespace glw {
namespace {

constexpr std::uint32_t PLANE_W = 1280, PLANE_H = 720;

// The decoder thread's surroundings: the NVDEC session of the first monitor, three plane slots of
// 1280x720, the decode and return rings and the watch's shared record.
class DecoderOnNvdec : public FakeDriver {
 protected:
  void SetUp() override {
    FakeDriver::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto outputs = enumerate_outputs();
    ASSERT_TRUE(outputs.has_value() && !outputs->empty());
    auto opened = open_decoder_session(outputs->front());
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    session = std::move(*opened);
    ASSERT_TRUE(session->caps().supported);
    for (std::size_t i = 0; i < PLANE_SLOT_COUNT; ++i) {
      auto luma = create_plane_texture(device, PLANE_W, PLANE_H, false);
      auto chroma = create_plane_texture(device, PLANE_W / 2, PLANE_H / 2, true);
      ASSERT_TRUE(luma.has_value() && chroma.has_value());
      slots.push_back(std::make_unique<D3dPlaneSlot>(std::move(*luma), std::move(*chroma), PLANE_W, PLANE_H));
    }
    reset(L"nvcuvid.dll");
    reset(L"nvcuda.dll");
  }
  void TearDown() override {
    test::unset_env("GLW_FAKE_CUVID_SIZE");
    test::unset_env("GLW_FAKE_CUVID_FAIL");
    session.reset();
    reset(L"nvcuvid.dll");  // the next test starts from empty logs
    reset(L"nvcuda.dll");
  }

  DecoderPorts ports() {
    DecoderPorts p;
    p.session = session.get();
    for (auto& slot : slots) p.slots.push_back(slot.get());
    p.plane_width = PLANE_W;
    p.plane_height = PLANE_H;
    p.limit_width = session->caps().max_width;
    p.limit_height = session->caps().max_height;
    p.stream = stream;
    p.decode = &decode.second;
    p.returns = &returns.first;
    p.clock = &clock;
    p.log = [this](LogLevel, const std::string& line) { logs.push_back(line); };
    return p;
  }
  void marker(std::uint32_t w, std::uint32_t h) { ASSERT_FALSE(decode.first.push(FrameEntry::size_marker(w, h, 1))); }
  void frame(std::uint32_t number, bool key) {
    FrameEntry e;
    e.buffer = FrameBuffer(64);
    e.capacity = 64;
    const std::uint8_t unit[] = {0, 0, 0, 1, static_cast<std::uint8_t>(key ? 0x26 : 0x02), 0x01};
    std::copy(std::begin(unit), std::end(unit), e.buffer.data());
    e.length = sizeof unit;
    e.frame = number;
    e.flags = key ? 1 : 0;
    e.generation = 1;
    ASSERT_FALSE(decode.first.push(std::move(e)));
  }
  std::size_t returned() {
    std::size_t n = 0;
    while (returns.second.pop()) ++n;
    return n;
  }
  // The published slot (bits 0-1) and whether it is fresh (bit 2).
  std::uint8_t latest() const { return stream->latest_slot.load(); }

  test::FakeClock clock{10'000'000};
  std::unique_ptr<DecoderSession> session;
  std::vector<std::unique_ptr<D3dPlaneSlot>> slots;
  std::shared_ptr<StreamShared> stream =
      new_stream_shared(std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<std::uint8_t>>(100));
  std::pair<RingProducer<FrameEntry>, RingConsumer<FrameEntry>> decode = ring_pair<FrameEntry>(DECODE_RING_SIZE);
  std::pair<RingProducer<FrameEntry>, RingConsumer<FrameEntry>> returns = ring_pair<FrameEntry>(RETURN_RING_SIZE);
  std::vector<std::string> logs;
};

// One picture of the fake's stream: parsed, decoded, shown and mapped.
Lines decoded(std::uint32_t frame) {
  return {"cuvidParseVideoData flags=10 size=6 ts=" + std::to_string(frame), "cuvidDecodePicture 1",
          "decode callback -> 1", "display callback -> 1", "cuvidMapVideoFrame64 1 index=1 progressive=1",
          "cuvidUnmapVideoFrame64 1 100000"};
}

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

// The CUDA side of one copy of a width x height picture into the slot whose textures were
// registered as `luma` and luma + 1 (the fake maps frames at 0x100000 with a pitch of 1536).
Lines copied(int luma, std::uint32_t width, std::uint32_t height) {
  const std::string l = std::to_string(luma), c = std::to_string(luma + 1);
  const std::string w = std::to_string(width);
  return {"cuCtxPushCurrent_v2 1",
          "cuGraphicsMapResources 2 [" + l + " " + c + "] 1",
          "cuGraphicsSubResourceGetMappedArray " + l + " 0 0",
          "cuMemcpy2DAsync_v2 src=100000 pitch=1536 array=" + l + " width=" + w + " height=" + std::to_string(height) +
              " stream=1",
          "cuGraphicsSubResourceGetMappedArray " + c + " 0 0",
          // The chroma rows start right after the picture's luma rows.
          "cuMemcpy2DAsync_v2 src=" + hex(0x100000 + 1536ull * height) + " pitch=1536 array=" + c + " width=" + w +
              " height=" + std::to_string(height / 2) + " stream=1",
          "cuGraphicsUnmapResources 2 [" + l + " " + c + "] 1",
          "cuStreamSynchronize 1",
          "cuCtxPopCurrent_v2"};
}

// The start of a watch: the stream, then each slot's luma and chroma texture registered with
// CUDA in slot order, numbered from `first` on (the fake counts registrations per process).
Lines attached(int first, int slots) {
  Lines lines = {"cuCtxPushCurrent_v2 1", "cuStreamCreate flags=1"};
  for (int i = first; i < first + 2 * slots; ++i)
    lines.push_back(fmt::format("cuGraphicsD3D11RegisterResource {} texture=1 flags=0", i));
  lines.push_back("cuCtxPopCurrent_v2");
  return lines;
}

// A feed: the session makes the context current for the call's duration.
const Lines FEED = {"cuCtxPushCurrent_v2 1", "cuCtxPopCurrent_v2"};

// Dropping the decoder for a new one, and the new one's parser.
const Lines RECREATE = {"cuvidDestroyVideoParser 1", "cuvidDestroyDecoder 1", "cuvidCtxLockDestroy 1",
                        "cuvidCtxLockCreate 1", "cuvidCreateVideoParser codec=8"};

Lines joined(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The thread itself, on its own Windows thread (the session was opened on the test's): it
// registers the three slots' textures with CUDA first, the marker makes the decoder, three
// pictures go to slots 0, 1, 0 while nobody takes them, and a stop ends the thread with success
// and ends the watch: decoder, registrations and stream go, the session stays for the next.
TEST_F(DecoderOnNvdec, TheThreadDecodesIntoSlotsZeroOneZero) {
  DecoderEventParker parker;
  ViewerResult result;
  std::thread decoder([&] { result = run_decoder(ports(), clock, parker); });
  marker(PLANE_W, PLANE_H);
  for (std::uint32_t f = 1; f <= 3; ++f) frame(f, f == 1);
  parker.unpark();
  // Real time only bounds a hang; the buffers coming back say each frame is done.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t back = 0;
  while (back < 3 && std::chrono::steady_clock::now() < until) {
    back += returned();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stream->raise_stop();
  parker.unpark();
  decoder.join();
  ASSERT_TRUE(result.has_value()) << fmt_viewer_error(result.error());
  EXPECT_EQ(back, 3u);
  EXPECT_EQ(stream->slot_frames[0].load(), 3u);
  EXPECT_EQ(stream->slot_frames[1].load(), 2u);
  EXPECT_EQ(stream->slot_sizes[0].load(), (PLANE_W << 16) | PLANE_H);
  EXPECT_EQ(latest(), 0 | LATEST_SLOT_FRESH);
  EXPECT_TRUE(stream->frame_ready.try_take());
  EXPECT_EQ(stream->decode_errors.load(), 0u);

  EXPECT_EQ(recorded(L"nvcuvid.dll"),
            joined({{"cuvidCtxLockCreate 1", "cuvidCreateVideoParser codec=8", "cuvidParseVideoData flags=10 size=6 ts=1",
                     "cuvidCreateDecoder 1280x720 max=1280x768 target=1280x720 surfaces=6", "sequence callback -> 6",
                     "cuvidDecodePicture 1", "decode callback -> 1", "display callback -> 1",
                     "cuvidMapVideoFrame64 1 index=1 progressive=1", "cuvidUnmapVideoFrame64 1 100000"},
                    decoded(2), decoded(3),
                    {"cuvidDestroyVideoParser 1", "cuvidDestroyDecoder 1", "cuvidCtxLockDestroy 1"}}));
  EXPECT_EQ(recorded(L"nvcuda.dll"),
            joined({attached(0, 3), FEED, FEED, copied(0, PLANE_W, PLANE_H), FEED, copied(2, PLANE_W, PLANE_H), FEED,
                    copied(0, PLANE_W, PLANE_H),
                    {"cuCtxPushCurrent_v2 1", "cuGraphicsUnregisterResource 5", "cuGraphicsUnregisterResource 4",
                     "cuGraphicsUnregisterResource 3", "cuGraphicsUnregisterResource 2",
                     "cuGraphicsUnregisterResource 1", "cuGraphicsUnregisterResource 0", "cuStreamDestroy_v2 1",
                     "cuCtxPopCurrent_v2"}}));
  EXPECT_FALSE(session->has_decoder());

  // Dropping the session afterwards only lets go of the context.
  reset(L"nvcuvid.dll");
  reset(L"nvcuda.dll");
  session.reset();
  EXPECT_EQ(recorded(L"nvcuvid.dll"), Lines{});
  EXPECT_EQ(recorded(L"nvcuda.dll"), (Lines{"cuCtxPushCurrent_v2 1", "cuCtxPopCurrent_v2", "cuDevicePrimaryCtxRelease 0"}));
}

// The loop turn by turn on the same session: a new size re-creates the decoder, a picture
// failure and a refused access unit are each counted once and skip to the next keyframe, a
// stream larger than the marker's size is reported, and a picture beyond the planes ends it.
TEST_F(DecoderOnNvdec, ResizesCountsTroubleAndEndsWhenThePlanesAreOutgrown) {
  DecoderPorts p = ports();
  // As the thread does first (the slots' textures become 6 to 11 in this process, kept mod 8).
  ASSERT_TRUE(session->attach_slots(p.slots).has_value());
  DecoderLoop loop(std::move(p));
  auto run = [&]() -> std::optional<ViewerError> {
    for (;;) {
      auto turn = loop.step(clock.now_us());
      if (!turn) return turn.error();
      if (*turn == DecoderLoop::Turn::Idle) return std::nullopt;
    }
  };
  marker(PLANE_W, PLANE_H);
  frame(1, true);
  ASSERT_FALSE(run());
  reset(L"nvcuvid.dll");
  reset(L"nvcuda.dll");

  test::set_env("GLW_FAKE_CUVID_SIZE", "640x360");
  marker(640, 360);
  frame(2, true);
  ASSERT_FALSE(run());
  EXPECT_EQ(stream->slot_frames[1].load(), 2u);
  EXPECT_EQ(stream->slot_sizes[1].load(), (640u << 16) | 360u);
  EXPECT_EQ(recorded(L"nvcuvid.dll"),
            joined({RECREATE,
                    {"cuvidParseVideoData flags=10 size=6 ts=2",
                     "cuvidCreateDecoder 640x360 max=640x384 target=640x360 surfaces=6", "sequence callback -> 6",
                     "cuvidDecodePicture 1", "decode callback -> 1", "display callback -> 1",
                     "cuvidMapVideoFrame64 1 index=1 progressive=1", "cuvidUnmapVideoFrame64 1 100000"}}));
  // Slot 1, registered as 8 and 9.
  EXPECT_EQ(recorded(L"nvcuda.dll"), joined({FEED, FEED, copied(0, 640, 360)}));
  reset(L"nvcuvid.dll");
  reset(L"nvcuda.dll");

  test::set_env("GLW_FAKE_CUVID_FAIL", "cuvidDecodePicture");
  frame(3, false);
  ASSERT_FALSE(run());
  test::unset_env("GLW_FAKE_CUVID_FAIL");
  EXPECT_EQ(stream->decode_errors.load(), 1u);
  EXPECT_TRUE(loop.resync());
  frame(4, false);  // skipped: not a keyframe
  frame(5, true);
  ASSERT_FALSE(run());
  EXPECT_FALSE(loop.resync());
  EXPECT_EQ(stream->decode_errors.load(), 1u);

  test::set_env("GLW_FAKE_CUVID_FAIL", "cuvidParseVideoData");
  frame(6, false);
  ASSERT_FALSE(run());
  test::unset_env("GLW_FAKE_CUVID_FAIL");
  EXPECT_EQ(stream->decode_errors.load(), 2u);
  EXPECT_TRUE(loop.resync());
  EXPECT_EQ(logs, (std::vector<std::string>{"decoding frame 6: cuvidParseVideoData failed with CUresult 1 CUDA_ERROR_INVALID_VALUE"}));
  frame(7, false);  // skipped
  ASSERT_FALSE(run());
  // Frame 3's picture failed and is not copied; 4 and 7 are never fed; 6 is refused whole.
  EXPECT_EQ(recorded(L"nvcuvid.dll"),
            joined({{"cuvidParseVideoData flags=10 size=6 ts=3", "cuvidDecodePicture 1", "decode callback -> 0",
                     "display callback -> 1"},
                    decoded(5), {"cuvidParseVideoData flags=10 size=6 ts=6"}}));
  EXPECT_EQ(recorded(L"nvcuda.dll"), joined({FEED, FEED, copied(6, 640, 360), FEED}));
  reset(L"nvcuvid.dll");
  reset(L"nvcuda.dll");

  test::set_env("GLW_FAKE_CUVID_SIZE", "1280x720");
  marker(640, 360);  // the stream turns out larger than announced
  frame(8, true);
  ASSERT_FALSE(run());
  EXPECT_EQ(stream->size_rejected.load(), 1);
  EXPECT_EQ(recorded(L"nvcuvid.dll"),
            joined({RECREATE, {"cuvidParseVideoData flags=10 size=6 ts=8", "sequence callback -> 0",
                               "decode callback -> 0", "display callback -> 1"}}));
  reset(L"nvcuvid.dll");
  reset(L"nvcuda.dll");

  test::set_env("GLW_FAKE_CUVID_SIZE", "1920x1080");
  marker(1920, 1080);
  frame(9, true);
  const auto ended = run();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->kind, ViewerError::Kind::PlanesOutgrown);
  EXPECT_EQ(returned(), 9u);  // every frame's buffer went back, the last one too
  // The too-large stream never made a decoder, so only its parser and lock go; nothing is mapped.
  EXPECT_EQ(recorded(L"nvcuvid.dll"),
            (Lines{"cuvidDestroyVideoParser 1", "cuvidCtxLockDestroy 1", "cuvidCtxLockCreate 1",
                   "cuvidCreateVideoParser codec=8", "cuvidParseVideoData flags=10 size=6 ts=9",
                   "cuvidCreateDecoder 1920x1080 max=1920x1088 target=1920x1080 surfaces=6", "sequence callback -> 6",
                   "cuvidDecodePicture 1", "decode callback -> 1", "display callback -> 1"}));
  EXPECT_EQ(recorded(L"nvcuda.dll"), joined({FEED, FEED}));
}

}  // namespace
}  // namespace glw
