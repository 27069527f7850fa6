// The Linux stand-ins against the real libraries: libx265 encodes, libavcodec decodes, and
// what comes out is checked sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/plane_slot.hpp"
#include "platform/video_decoder.hpp"
#include "platform/video_encoder.hpp"
#include "support/blocking_fifo.hpp"
#include "support/log_capture.hpp"
#include "support/video_pictures.hpp"

namespace glw {
namespace {

using test::GREY_709;
using test::nal_types;
using test::RED_709;
using test::Yuv;

// Both are even, which the encoder requires; 641 and 0 are refused in MisuseGetsClearErrors.
constexpr std::uint32_t W = 640, H = 360;

// Types 32, 33 and 34 are the HEVC VPS, SPS and PPS, and all three must be present.
bool has_parameter_sets(std::span<const std::uint8_t> au) {
  const auto types = nal_types(au);
  for (int t : {32, 33, 34}) {
    if (std::find(types.begin(), types.end(), t) == types.end()) return false;
  }
  return true;
}
// 19 and 20 are the two HEVC IDR slice types (IDR_W_RADL, IDR_N_LP), and either one marks an IDR.
bool has_idr_slice(std::span<const std::uint8_t> au) {
  const auto types = nal_types(au);
  return std::any_of(types.begin(), types.end(), [](int t) { return t == 19 || t == 20; });
}

// Every sample of a rectangle of the decoded picture within +-3 of a colour; the first miss
// is reported.
::testing::AssertionResult near_colour(const Nv12Picture& p, int left, int top, int width, int height, Yuv want) {
  // Luma is checked first, one byte per sample at its stride, so a luma miss is reported before
  // any chroma miss.
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      const int got = p.luma[y * p.luma_stride() + x];
      if (std::abs(got - want.y) > 3) {
        return ::testing::AssertionFailure() << "Y " << got << " at " << x << "," << y << ", want " << int{want.y};
      }
    }
  }
  // Chroma holds U and V interleaved at half resolution in both directions, so the bounds are
  // halved. Top 60 and height 96 cover chroma rows 30 to 77. U of column x is byte 2x of the row,
  // and V is byte 2x + 1.
  for (int y = top / 2; y < (top + height) / 2; ++y) {
    for (int x = left / 2; x < (left + width) / 2; ++x) {
      const int u = p.chroma[y * p.chroma_stride() + 2 * x], v = p.chroma[y * p.chroma_stride() + 2 * x + 1];
      if (std::abs(u - want.u) > 3 || std::abs(v - want.v) > 3) {
        return ::testing::AssertionFailure() << "U, V " << u << ", " << v << " at chroma " << x << "," << y
                                             << ", want " << int{want.u} << ", " << int{want.v};
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// An owned copy of an encoded picture, so that the encoder's picture can be released before the
// bytes are used.
struct Encoded {
  PictureKind kind;
  std::uint64_t frame_index;
  std::vector<std::uint8_t> bytes;
};

class VideoCodec : public ::testing::Test {
 protected:
  void open(std::uint32_t kbps = 4000, std::uint32_t fps = 30) {
    // Three inputs, so encode may name input 0, 1 or 2. The decoder is then recreated with W x H
    // as its largest size.
    auto e = open_video_encoder({.width = W, .height = H, .max_width = W, .max_height = H, .fps = fps, .kbps = kbps}, 3);
    ASSERT_TRUE(e.has_value()) << e.error().text();
    encoder = std::move(*e);
    auto d = open_decoder_session(OutputInfo{});
    ASSERT_TRUE(d.has_value()) << d.error().text();
    decoder = std::move(*d);
    ASSERT_TRUE(decoder->recreate(W, H).has_value());
  }

  // Encodes whatever the caller drew into input `index`, copying the bytes out.
  Encoded encode(std::uint32_t index, bool force_idr = false) {
    auto picture = encoder->encode(index, force_idr, 1000);
    EXPECT_TRUE(picture.has_value()) << picture.error().text();
    // On failure an empty Encoded comes back, and the expectation above has already failed.
    if (!picture) return {};
    Encoded out{picture->kind, picture->frame_index, {picture->bytes.begin(), picture->bytes.end()}};
    // Released at once, because while a picture is held the encoder refuses further encodes and
    // bitrate changes.
    picture->release();
    return out;
  }

  Nv12Picture& input(std::uint32_t index) { return *encoder->cpu_input(index); }

  std::unique_ptr<VideoEncoder> encoder;
  std::unique_ptr<DecoderSession> decoder;
  // Destination for copy_to_slot, sized for a full W x H picture; a smaller slot is refused.
  CpuPlaneSlot slot = *CpuPlaneSlot::allocate(W, H);
};

TEST_F(VideoCodec, RedThenMovingSquareComeBackInColourWithoutDelay) {
  open();
  // Frame 0 is all red; then a red square moves over grey, 12 samples a frame.
  for (int frame = 0; frame < 12; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    // Cycles through the inputs: with three, frames 0 to 11 use 0, 1, 2, 0 and so on.
    const std::uint32_t index = static_cast<std::uint32_t>(frame) % encoder->input_count();
    // The square moves 12 right and 6 down each frame. At frame 11 it spans x 172..299 and y
    // 126..221, inside 640 x 360.
    const int square_x = 40 + frame * 12, square_y = 60 + frame * 6;
    if (frame == 0) {
      input(index).fill(RED_709.y, RED_709.u, RED_709.v);
    } else {
      input(index).fill(GREY_709.y, GREY_709.u, GREY_709.v);
      test::fill_rect(input(index), square_x, square_y, 128, 96, RED_709);
    }
    const Encoded au = encode(index);
    EXPECT_EQ(au.frame_index, static_cast<std::uint64_t>(frame));
    EXPECT_EQ(au.kind, frame == 0 ? PictureKind::Idr : PictureKind::Predicted);

    // The picture of this very access unit comes out of this very feed.
    auto decoded = decoder->feed(au.bytes, 1000 + frame);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    ASSERT_TRUE(decoded->has_value());
    EXPECT_EQ((*decoded)->timestamp, 1000 + frame);
    EXPECT_EQ((*decoded)->width, W);
    EXPECT_EQ((*decoded)->height, H);
    ASSERT_TRUE(decoder->copy_to_slot(**decoded, slot).has_value());
    const Nv12Picture& out = slot.picture();
    if (frame == 0) {
      EXPECT_TRUE(near_colour(out, 0, 0, W, H, RED_709));
    } else {
      // Inside the square, clear of its edges, and the grey around it.
      EXPECT_TRUE(near_colour(out, square_x + 8, square_y + 8, 128 - 16, 96 - 16, RED_709));
      // Rows 0 to 39 lie above the square in every frame, because its top is never above row 60.
      EXPECT_TRUE(near_colour(out, 0, 0, W, 40, GREY_709));
      // Below the square plus an 8-row margin; at frame 11 this starts at row 230 and runs 130
      // rows to the bottom.
      EXPECT_TRUE(near_colour(out, 0, square_y + 96 + 8, W, H - (square_y + 96 + 8), GREY_709));
    }
  }
  EXPECT_EQ(decoder->decode_failures(), 0u);
  EXPECT_FALSE(decoder->too_large());
}

TEST_F(VideoCodec, OnlyTheFirstAndForcedPicturesAreIdrsWithParameterSets) {
  // 31 frames at 10 fps. Forced IDRs at 7 and 8, back to back, and at 25 check that a request is
  // honoured even right after another.
  open(4000, 10);
  // Three intra-refresh periods at 10 fps: no periodic IDR shows up.
  for (int frame = 0; frame < 31; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    test::draw_desktop(input(0), frame);
    const bool forced = frame == 7 || frame == 8 || frame == 25;
    const Encoded au = encode(0, forced);
    const bool idr = frame == 0 || forced;
    EXPECT_EQ(au.kind, idr ? PictureKind::Idr : PictureKind::Predicted);
    EXPECT_EQ(has_idr_slice(au.bytes), idr);
    // x265 also repeats them where an intra-refresh sweep begins; every IDR carries them.
    if (idr) {
      EXPECT_TRUE(has_parameter_sets(au.bytes));
    }
    ASSERT_FALSE(au.bytes.empty());
    EXPECT_EQ(au.bytes[0], 0);  // Annex B: a start code first
    EXPECT_EQ(au.bytes[1], 0);
  }
}

TEST_F(VideoCodec, BitrateChangeMovesTheOutputSize) {
  open(300, 30);
  // Encodes 30 frames from first_frame and averages the last 15. Frame numbers keep rising across
  // calls, so the drawing keeps changing.
  auto average_bytes = [&](int first_frame) {
    std::size_t total = 0;
    for (int frame = first_frame; frame < first_frame + 30; ++frame) {
      test::draw_desktop(input(0), frame);
      const Encoded au = encode(0);
      // The rate control settles in the first half; the second half is measured.
      if (frame >= first_frame + 15) total += au.bytes.size();
    }
    return total / 15;
  };
  const std::size_t low = average_bytes(0);
  ASSERT_TRUE(encoder->set_bitrate(6000).has_value());
  EXPECT_EQ(encoder->params().kbps, 6000u);
  const std::size_t high = average_bytes(30);
  // The nominal rate rises 20-fold, and more than four times the bytes is required.
  EXPECT_GT(high, low * 4) << "300 kbps: " << low << " bytes a frame, 6000 kbps: " << high;
  ASSERT_TRUE(encoder->set_bitrate(300).has_value());
  const std::size_t low_again = average_bytes(60);
  EXPECT_LT(low_again * 4, high) << "back at 300 kbps: " << low_again;
}

TEST_F(VideoCodec, BitrateChangeRestartsWithAnIdrAndKeepsCountingFrames) {
  open(1000, 30);
  test::draw_desktop(input(0), 0);
  EXPECT_EQ(encode(0).kind, PictureKind::Idr);
  EXPECT_EQ(encode(0).kind, PictureKind::Predicted);
  ASSERT_TRUE(encoder->set_bitrate(2000).has_value());
  const Encoded after = encode(0);
  EXPECT_EQ(after.kind, PictureKind::Idr);
  EXPECT_TRUE(has_parameter_sets(after.bytes));
  // Frames 0 and 1 came before the change, so the restart continues at 2 rather than starting
  // again from 0.
  EXPECT_EQ(after.frame_index, 2u);
  // The decoder, already two pictures into this stream, must take the restart IDR mid-stream.
  auto decoded = decoder->feed(after.bytes, 2);
  ASSERT_TRUE(decoded.has_value() && decoded->has_value());
  EXPECT_EQ(encode(0).kind, PictureKind::Predicted);
}

}  // namespace
}  // namespace glw

namespace glw {
namespace {

// Where the slice data of the last NAL unit begins (past its two-byte header).
std::size_t last_nal_payload(std::span<const std::uint8_t> au) {
  // Keeps the last 00 00 01 start code found and steps 5 past it: 3 bytes of start code and 2 of
  // NAL header. Returns 0 when none is found, and a start code within the last three bytes is not
  // looked at.
  std::size_t at = 0;
  for (std::size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) at = i + 5;
  }
  return at;
}

// Damage a decoder can see. Slice data overwritten with other valid-looking bits decodes
// into a wrong picture without any error, on any decoder, so it is not among them.
struct Corruption {
  const char* name;
  // Changes the access unit in place; the captureless lambdas below convert to this pointer.
  void (*apply)(std::vector<std::uint8_t>& au);
};

TEST_F(VideoCodec, CorruptedAccessUnitCountsAFailureAndTheNextIdrDecodes) {
  const Corruption corruptions[] = {
      {"second half of the slice lost", [](std::vector<std::uint8_t>& au) {
         const std::size_t from = last_nal_payload(au);
         // Keeps everything up to the slice data, plus the first half of that data.
         au.resize(from + (au.size() - from) / 2);
       }},
      {"cut short", [](std::vector<std::uint8_t>& au) { au.resize(last_nal_payload(au) + 3); }},
      {"slice header of another picture", [](std::vector<std::uint8_t>& au) {
         const std::size_t at = last_nal_payload(au);
         au[at] = 0x7F;  // first-slice flag cleared, then a PPS id out of range
         au[at + 1] = 0xFF;
       }},
  };
  for (const Corruption& corruption : corruptions) {
    SCOPED_TRACE(corruption.name);
    // Reopened for each corruption, so the stream, the decoder and the failure count start fresh.
    open();
    for (int frame = 0; frame < 4; ++frame) {
      test::draw_desktop(input(0), frame);
      const Encoded au = encode(0);
      // Four clean pictures, shown below to cause no failure, before the damaged fifth.
      ASSERT_TRUE(decoder->feed(au.bytes, frame).has_value());
    }
    ASSERT_EQ(decoder->decode_failures(), 0u);
    test::draw_desktop(input(0), 4);
    Encoded broken = encode(0);
    corruption.apply(broken.bytes);
    auto fed = decoder->feed(broken.bytes, 4);
    // Damage is counted, not returned: the feed itself still succeeds.
    ASSERT_TRUE(fed.has_value()) << "stream trouble is not an error of the feed";
    EXPECT_EQ(decoder->decode_failures(), 1u);

    test::draw_desktop(input(0), 5);
    input(0).fill(RED_709.y, RED_709.u, RED_709.v);
    // A forced IDR of an all-red picture. Decoding it correctly with no second failure shows the
    // decoder recovered.
    const Encoded idr = encode(0, true);
    auto decoded = decoder->feed(idr.bytes, 5);
    ASSERT_TRUE(decoded.has_value() && decoded->has_value());
    EXPECT_EQ((*decoded)->timestamp, 5);
    ASSERT_TRUE(decoder->copy_to_slot(**decoded, slot).has_value());
    EXPECT_TRUE(near_colour(slot.picture(), 0, 0, W, H, RED_709));
    EXPECT_EQ(decoder->decode_failures(), 1u);
  }
}

}  // namespace
}  // namespace glw

namespace glw {
namespace {

TEST_F(VideoCodec, StreamAboveTheMaximumSetsTooLargeAndYieldsNothing) {
  struct Case {
    std::uint32_t max_width, max_height;
    bool too_large;
  };
  // A maximum 2 below the stream in either dimension is too large; an equal or larger one is not.
  const Case cases[] = {{W - 2, H, true}, {W, H - 2, true}, {W, H, false}, {2 * W, 2 * H, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "maximum " << c.max_width << "x" << c.max_height);
    open();
    ASSERT_TRUE(decoder->recreate(c.max_width, c.max_height).has_value());
    for (int frame = 0; frame < 3; ++frame) {
      test::draw_desktop(input(0), frame);
      auto decoded = decoder->feed(encode(0).bytes, frame);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
      // When the stream is too large, every feed succeeds yet yields no picture.
      EXPECT_EQ(decoded->has_value(), !c.too_large);
    }
    EXPECT_EQ(decoder->too_large(), c.too_large);
    EXPECT_EQ(decoder->decode_failures(), 0u) << "the flag says it, not the failure count";
  }

  // A decoder made for the size takes the next IDR.
  ASSERT_TRUE(decoder->recreate(W - 2, H).has_value());
  test::draw_desktop(input(0), 3);
  ASSERT_FALSE(decoder->feed(encode(0, true).bytes, 3)->has_value());
  ASSERT_TRUE(decoder->too_large());
  ASSERT_TRUE(decoder->recreate(W, H).has_value());
  EXPECT_FALSE(decoder->too_large());
  test::draw_desktop(input(0), 4);
  auto decoded = decoder->feed(encode(0, true).bytes, 4);
  ASSERT_TRUE(decoded.has_value() && decoded->has_value());
  EXPECT_EQ((*decoded)->timestamp, 4);
}

TEST_F(VideoCodec, MisuseGetsClearErrors) {
  open();
  // With three inputs, index 3 is out of range for both encode and cpu_input.
  EXPECT_EQ(encoder->encode(3, false, 1000).error().text(), "no such encoder input");
  EXPECT_EQ(encoder->cpu_input(3), nullptr);
  {
    // held keeps its picture for the rest of this block, so both calls inside are refused and the
    // bitrate stays at 4000.
    auto held = encoder->encode(0, false, 1000);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(encoder->encode(1, false, 1000).error().text(), "the previous encoded picture is still held");
    EXPECT_EQ(encoder->set_bitrate(2000).error().text(), "the previous encoded picture is still held");
    EXPECT_EQ(encoder->params().kbps, 4000u);
  }
  // Refused calls take no frame index.
  auto next = encoder->encode(0, false, 1000);
  ASSERT_TRUE(next.has_value());
  // held took index 0, so the next accepted encode gets 1.
  EXPECT_EQ(next->frame_index, 1u);
  next->release();

  struct Case {
    EncoderParams params;
    std::uint32_t inputs;
    const char* error;
  };
  // 641 is odd, 0 is zero, and 16386 is even but above 16384; zero inputs is refused on its own.
  const Case cases[] = {
      {{.width = 641, .height = 360, .fps = 30, .kbps = 1000}, 1, "the encode size must be even and not zero"},
      {{.width = 640, .height = 0, .fps = 30, .kbps = 1000}, 1, "the encode size must be even and not zero"},
      {{.width = 16386, .height = 64, .fps = 30, .kbps = 1000}, 1, "the encode size is above 16384"},
      {{.width = 640, .height = 360, .fps = 30, .kbps = 1000}, 0, "an encoder needs at least one input"},
  };
  // Figures the host passes on unchecked still open an encoder.
  for (const EncoderParams& params : {EncoderParams{.width = 64, .height = 64, .fps = 0, .kbps = 1000},
                                      EncoderParams{.width = 64, .height = 64, .fps = 60, .kbps = 0},
                                      EncoderParams{.width = 64, .height = 64, .fps = 60, .kbps = 900000}}) {
    auto opened = open_video_encoder(params, 1);
    ASSERT_TRUE(opened.has_value()) << params.fps << " fps, " << params.kbps << " kbps: " << opened.error().text();
    auto picture = (*opened)->encode(0, false, 1000);
    ASSERT_TRUE(picture.has_value());
    // Even with 0 fps, 0 kbps or 900000 kbps, the first picture is an IDR.
    EXPECT_EQ(picture->kind, PictureKind::Idr);
  }
  for (const Case& c : cases) {
    auto opened = open_video_encoder(c.params, c.inputs);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().text(), c.error);
  }

  auto fresh = open_decoder_session(OutputInfo{});
  ASSERT_TRUE(fresh.has_value());
  EXPECT_TRUE((*fresh)->caps().supported);
  // A session never recreated has no decoder, so any feed is an error rather than an empty result.
  EXPECT_FALSE((*fresh)->has_decoder());
  const std::uint8_t byte = 0;
  EXPECT_EQ((*fresh)->feed({&byte, 1}, 0).error().text(), "no decoder yet");

  input(0).fill(RED_709.y, RED_709.u, RED_709.v);
  auto decoded = decoder->feed(encode(0, true).bytes, 7);
  ASSERT_TRUE(decoded.has_value() && decoded->has_value());
  // An empty span is accepted and yields no picture.
  EXPECT_FALSE(decoder->feed({}, 8).value().has_value()) << "an empty access unit yields nothing";
  // Half the picture's width, which copy_to_slot refuses.
  CpuPlaneSlot small = *CpuPlaneSlot::allocate(W / 2, H);
  EXPECT_EQ(decoder->copy_to_slot(**decoded, small).error().text(), "picture larger than the plane slot");
  DecodedPicture stale = **decoded;
  // One below the current index names an earlier picture that the decoder no longer holds.
  stale.index -= 1;
  EXPECT_EQ(decoder->copy_to_slot(stale, slot).error().text(), "that picture is no longer held by the decoder");
  // The current picture still copies after both refusals.
  EXPECT_TRUE(decoder->copy_to_slot(**decoded, slot).has_value());
  EXPECT_EQ(decoder->decode_failures(), 0u);
}

// FFmpeg's own lines never go straight to standard error, which may be a pipe nobody reads:
// a fatal one reaches the log, and the decoder's thread goes on.
TEST(VideoCodecLog, FfmpegsOwnLinesGoToTheLogNotToStandardError) {
  ASSERT_TRUE(open_decoder_session(OutputInfo{}).has_value());
  test::LogCapture log;
  const bool returned = test::returns_with_standard_error_unread(
      [] { av_log(nullptr, AV_LOG_FATAL, "the picture buffer is gone\n"); });
  EXPECT_TRUE(returned) << "FFmpeg wrote to standard error";
  const auto lines = log.lines();
  // Exactly one line reaches the log. The fatal level becomes Error, and the text gains a
  // libavcodec prefix and loses its trailing newline.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::Error);
  EXPECT_EQ(lines[0].text, "libavcodec: the picture buffer is gone");
}

}  // namespace
}  // namespace glw
