// The portable parts of the video seams: encoded-picture ownership, bitrate arithmetic, NV12
// plane helpers, plane slots and error texts. Runs natively and under Wine.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/plane_slot.hpp"
#include "platform/video_decoder.hpp"
#include "platform/video_encoder.hpp"

namespace glw {
namespace {

// Counts how often its output is handed back.
class CountingEncoder final : public VideoEncoder {
 public:
  // Counts release_output calls, so the test can tell whether a moved, overwritten or destroyed
  // picture handed its output back.
  int released = 0;
  EncoderParams p;
  const EncoderParams& params() const override { return p; }
  std::uint32_t input_count() const override { return 0; }
  Nv12Picture* cpu_input(std::uint32_t) override { return nullptr; }
  // Each picture is tied to this encoder and carries a copy of the four bytes, so its release
  // comes back here; all arguments are ignored.
  std::expected<EncodedPicture, GpuError> encode(std::uint32_t, bool, std::uint32_t) override {
    EncodedPicture picture(this);
    picture.kind = PictureKind::Idr;
    picture.bytes = bytes_;
    return picture;
  }
  std::expected<void, GpuError> set_bitrate(std::uint32_t) override { return {}; }

 protected:
  void release_output() override { ++released; }

 private:
  std::vector<std::uint8_t> bytes_ = {0, 0, 1, 0x40};
};

TEST(EncodedPicture, IsReleasedExactlyOnceWhereverItEnds) {
  CountingEncoder encoder;
  {
    auto picture = encoder.encode(0, true, 1000);
    ASSERT_TRUE(picture.has_value());
    EXPECT_TRUE(picture->held());
    // The moved-from picture no longer holds, so leaving the scope releases nothing for it.
    EncodedPicture moved = std::move(*picture);
    EXPECT_FALSE(picture->held());
    EXPECT_EQ(moved.bytes.size(), 4u);
    // The release empties the bytes and counts once; a second call finds nothing held.
    moved.release();
    EXPECT_EQ(encoder.released, 1);
    EXPECT_TRUE(moved.bytes.empty());
    moved.release();  // a second release is nothing
    EXPECT_EQ(encoder.released, 1);
  }
  {
    // Two held pictures. Assigning the second over the first releases the first at once (count 2),
    // the moved-from second adds nothing, and the survivor counts at scope end (3).
    auto first = encoder.encode(0, false, 1000);
    auto second = encoder.encode(0, false, 1000);
    *first = std::move(*second);  // the overwritten one is handed back at once
    EXPECT_EQ(encoder.released, 2);
  }  // and the survivor when it goes
  EXPECT_EQ(encoder.released, 3);
}

TEST(EncoderRate, BitsAndOneFrameBuffer) {
  struct Case {
    std::uint32_t kbps, fps, bits, vbv;
  };
  // Bits are kbps times 1000, saturating at the uint32 maximum, and one frame is bits over fps,
  // truncated. 20,000 kbps gives 20,000,000, which over 60 is 333,333; 5,000,000 kbps would be
  // 5e9, so it stops at 4,294,967,295, and that over 60 is 71,582,788.
  const Case cases[] = {
      {20000, 60, 20'000'000, 333'333},
      {20000, 1, 20'000'000, 20'000'000},
      {20000, 0, 20'000'000, 20'000'000},  // fps 0 counts as 1
      {5'000'000, 60, 4'294'967'295u, 71'582'788},  // saturates
      {0, 60, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kbps << " kbps at " << c.fps << " fps");
    EXPECT_EQ(bits_per_second(c.kbps), c.bits);
    EXPECT_EQ(one_frame_of_bits(bits_per_second(c.kbps), c.fps), c.vbv);
  }
  EXPECT_STREQ(picture_kind_name(PictureKind::Idr), "IDR");
  // Any value outside the named kinds gets the name "other".
  EXPECT_STREQ(picture_kind_name(static_cast<PictureKind>(7)), "other");
}

TEST(Nv12Planes, SplitAndJoinRoundTripOddSizes) {
  for (std::uint32_t w : {2u, 3u, 17u, 64u, 97u}) {  // 97: three vector blocks and a tail
    for (std::uint32_t h : {1u, 2u, 5u}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h);
      Nv12Picture p = *Nv12Picture::allocate(w, h);
      // Interleaved U/V pairs at half width and half height, both rounded up: 3x5 gives 2 pairs,
      // so 4 bytes per row over 3 rows, 12 bytes.
      ASSERT_EQ(p.chroma.size(), std::size_t{(w + 1) / 2} * 2 * ((h + 1) / 2));
      // Counting bytes put U on the odd values and V on the even ones, so u[0] == 1 and v[0] == 2
      // prove the interleaving order.
      std::iota(p.chroma.begin(), p.chroma.end(), std::uint8_t{1});
      const std::uint32_t cw = p.chroma_width(), ch = p.chroma_height();
      // Planes with padding at the end of each row, as codecs hand them out.
      const std::ptrdiff_t stride = cw + 5;
      // Filled with 0xEE so that the padding byte at u[cw] shows whether split_chroma wrote past
      // the row width.
      std::vector<std::uint8_t> u(stride * ch, 0xEE), v(stride * ch, 0xEE);
      split_chroma(p.chroma.data(), p.chroma_stride(), {u.data(), stride}, {v.data(), stride}, cw, ch);
      EXPECT_EQ(u[0], 1);
      EXPECT_EQ(v[0], 2);
      EXPECT_EQ(u[cw], 0xEE);  // the padding is left alone
      std::vector<std::uint8_t> back(p.chroma.size());
      // Joining back with the picture's own stride must give the original bytes exactly.
      join_chroma({u.data(), stride}, {v.data(), stride}, back.data(), p.chroma_stride(), cw, ch);
      EXPECT_EQ(back, std::vector<std::uint8_t>(p.chroma.begin(), p.chroma.end()));
    }
  }
}

TEST(Nv12Planes, FillAndCopyPlane) {
  Nv12Picture p = *Nv12Picture::allocate(4, 2);
  p.fill(63, 102, 240);
  EXPECT_EQ(std::vector<std::uint8_t>(p.luma.begin(), p.luma.end()), std::vector<std::uint8_t>(8, 63));
  EXPECT_EQ(std::vector<std::uint8_t>(p.chroma.begin(), p.chroma.end()),
            (std::vector<std::uint8_t>{102, 240, 102, 240}));
  // Rows are 1 2 3 4, padding 9, then 5 6 7 8, padding 9; copying 4 wide by 2 high with source
  // stride 5 must drop both nines.
  const std::uint8_t source[] = {1, 2, 3, 4, 9, 5, 6, 7, 8, 9};  // stride 5, one byte of padding
  std::uint8_t out[8] = {};
  copy_plane({source, 5}, out, 4, 4, 2);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(CpuPlaneSlot, TakesPicturesUpToItsSizeWithoutNewMemory) {
  // The luma pointer is kept so each prepare can be checked for reusing the slot's memory.
  CpuPlaneSlot slot = *CpuPlaneSlot::allocate(64, 32);
  EXPECT_EQ(slot.width(), 64u);
  EXPECT_EQ(slot.height(), 32u);
  const std::uint8_t* luma = slot.picture().luma.data();
  struct Case {
    std::uint32_t w, h;
    bool fits;
  };
  // Full size, smaller, and full size again: shrinking must not lose room. One more column or one
  // more row is refused.
  for (const Case c : {Case{64, 32, true}, Case{20, 10, true}, Case{64, 32, true}, Case{65, 32, false},
                       Case{64, 33, false}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    auto picture = slot.prepare(c.w, c.h);
    ASSERT_EQ(picture.has_value(), c.fits);
    if (!c.fits) {
      EXPECT_EQ(picture.error().text(), "picture larger than the plane slot");
      continue;
    }
    EXPECT_EQ((*picture)->width, c.w);
    EXPECT_EQ((*picture)->luma.size(), std::size_t{c.w} * c.h);
    EXPECT_EQ((*picture)->chroma.size(), std::size_t{(c.w + 1) / 2} * 2 * ((c.h + 1) / 2));
    EXPECT_EQ(slot.picture().luma.data(), luma);
  }
}

TEST(CodecError, NamesCallCodeAndText) {
  // The text is "<call> failed with <code>: <text>", and the colon part is left off when the text
  // is empty.
  EXPECT_EQ(GpuError::codec("avcodec_open2", -22, "Invalid argument").text(),
            "avcodec_open2 failed with -22: Invalid argument");
  EXPECT_EQ(GpuError::codec("x265_encoder_encode", -1, "").text(), "x265_encoder_encode failed with -1");
}

#ifdef _WIN32
TEST(VideoSeams, WindowsEncoderOpensOnTheCaptureDeviceAndDecoderNeedsTheDriver) {
  // NVENC needs the capture source's device and textures: the plain factory cannot open it.
  auto encoder = open_video_encoder({.width = 64, .height = 64, .fps = 30, .kbps = 1000}, 3);
  ASSERT_FALSE(encoder.has_value());
  EXPECT_EQ(encoder.error().text(), "the video encoder is not available on this system yet");
  // Wine has no NVIDIA driver.
  auto decoder = open_decoder_session(OutputInfo{});
  ASSERT_FALSE(decoder.has_value());
  EXPECT_EQ(decoder.error().text(), "cannot load nvcuda.dll");
}
#endif

}  // namespace
}  // namespace glw
