/*
 * Checks prep_fast against prep_reference for every kernel in KERNELS that the machine offers,
 * skipping the rest. Random BGRA noise is drawn under a cursor with colour and inverting pixels,
 * and it must land within one level of the reference. Solid colours must come out exact, and all
 * kernels must produce byte-identical planes on an odd-sized image. A quarter-turned desktop must
 * match the reference luma, and an unturned setting over a turned source is refused.
 */
#include "host/prep_fast.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "capture/prep_images.hpp"
#include "host/prep_reference.hpp"

namespace glw {
namespace {

using test::BgraImage;
using test::Nv12Buffer;
using test::settings_for;

// Listed in order; each test skips a kernel that prep_kernel_available rejects, so the Scalar
// result is always produced.
constexpr PrepKernel KERNELS[] = {PrepKernel::Scalar, PrepKernel::Sse2, PrepKernel::Avx2};

// Largest difference between two NV12 pictures of one size.
int max_difference(const Nv12Buffer& a, const Nv12Buffer& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.luma.size(); ++i) worst = std::max(worst, std::abs(a.luma[i] - b.luma[i]));
  for (std::size_t i = 0; i < a.chroma.size(); ++i) worst = std::max(worst, std::abs(a.chroma[i] - b.chroma[i]));
  return worst;
}

// Every byte is random, alpha included, so the prep pass sees every alpha value it might meet.
BgraImage noise(std::uint32_t w, std::uint32_t h, std::mt19937& rng) {
  BgraImage image(w, h);
  for (auto& byte : image.bytes) byte = static_cast<std::uint8_t>(rng());
  return image;
}

// Builds the cursor once, and every case and kernel reuses it.
CursorPlanes colour_and_inverting_cursor(std::mt19937& rng) {
  // 20 x 24 colour shape of random straight-alpha pixels, then a masked ring that inverts.
  std::vector<std::uint8_t> bytes(20 * 24 * 4);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(rng());
  CursorPlanes planes;
  // The pitch is 20 * 4 = 80 bytes, a tightly packed colour shape.
  convert_pointer_shape(planes, {20, 24, 20 * 4, PointerShapeKind::Color}, bytes);
  for (std::uint32_t y = 0; y < 24; ++y) {
    // Every third column (x = 0, 3, ..., 18) is overwritten, which mixes inverted pixels with
    // blended ones.
    for (std::uint32_t x = 0; x < 20; x += 3) {
      const std::size_t o = CursorPlanes::offset(x, y);
      // OR-ing 0x80 sets the top bit of each inverting byte, so none of these bytes is zero.
      for (int i = 0; i < 4; ++i) planes.invert[o + i] = static_cast<std::uint8_t>(rng() | 0x80);
    }
  }
  return planes;
}

TEST(PrepFast, MatchesTheReferenceWithinOne) {
  struct Case {
    std::uint32_t width, height;
    PointerState pointer;
  };
  // Odd widths, negative pointer positions, a hidden pointer, a 2 x 2 image and a 1920-wide row
  // cover the tails, clipping and vector-width paths.
  const Case cases[] = {
      {64, 32, {5, 3, true}},       {67, 33, {50, 20, true}},  // odd: the edge repeated
      {7, 5, {-3, -2, true}},       {2, 2, {0, 0, true}},      // narrower than one vector step
      {130, 40, {120, 30, true}},   {96, 48, {10, 10, false}},  // off the right edge; hidden
      {17, 200, {0, 190, true}},    {1920, 6, {1900, 2, true}},  // a full row of AVX2 steps
  };
  // A fixed seed keeps every run drawing the same images.
  std::mt19937 rng(1234);
  const CursorPlanes cursor = colour_and_inverting_cursor(rng);
  for (const PrepKernel kernel : KERNELS) {
    if (!prep_kernel_available(kernel)) continue;
    // One scratch per kernel serves cases of different sizes, which also tests its reuse across
    // sizes.
    PrepScratch scratch;
    scratch.kernel = kernel;
    for (const Case& c : cases) {
      const BgraImage image = noise(c.width, c.height, rng);
      Nv12Buffer fast(c.width, c.height);
      Nv12Buffer reference(c.width, c.height);
      ASSERT_TRUE(prep_fast(image.view(), settings_for(c.width, c.height), &cursor, c.pointer, fast.target(), scratch));
      ASSERT_TRUE(prep_reference(image.view(), settings_for(c.width, c.height), &cursor, c.pointer, reference.target()));
      // A tolerance of one allows the fast path to round differently from the reference.
      EXPECT_LE(max_difference(fast, reference), 1) << c.width << "x" << c.height << " kernel " << int(kernel);
    }
  }
}

TEST(PrepFast, SolidColoursAreExact) {
  // These levels sit at both ends and on either side of the midpoint, giving 6 x 6 x 6 = 216
  // colours per kernel.
  const std::uint8_t levels[] = {0, 1, 127, 128, 254, 255};
  for (const PrepKernel kernel : KERNELS) {
    if (!prep_kernel_available(kernel)) continue;
    PrepScratch scratch;
    scratch.kernel = kernel;
    for (std::uint8_t b : levels)
      for (std::uint8_t g : levels)
        for (std::uint8_t r : levels) {
          // A 40-pixel row is wider than one vector step, so solid colours pass through both the
          // vector body and any tail.
          const BgraImage image(40, 2, {b, g, r});
          Nv12Buffer fast(40, 2);
          Nv12Buffer reference(40, 2);
          ASSERT_TRUE(prep_fast(image.view(), settings_for(40, 2), nullptr, {}, fast.target(), scratch));
          ASSERT_TRUE(prep_reference(image.view(), settings_for(40, 2), nullptr, {}, reference.target()));
          EXPECT_EQ(max_difference(fast, reference), 0) << int{r} << "," << int{g} << "," << int{b} << " kernel "
                                                        << int(kernel);
        }
  }
}

// The Scalar output is the yardstick; 101 x 37 is odd in both directions, so edge repetition is
// compared too.
TEST(PrepFast, KernelsAgreeExactly) {
  std::mt19937 rng(5);
  const BgraImage image = noise(101, 37, rng);
  Nv12Buffer expected(101, 37);
  PrepScratch scalar;
  scalar.kernel = PrepKernel::Scalar;
  ASSERT_TRUE(prep_fast(image.view(), settings_for(101, 37), nullptr, {}, expected.target(), scalar));
  for (const PrepKernel kernel : KERNELS) {
    if (!prep_kernel_available(kernel)) continue;
    PrepScratch scratch;
    scratch.kernel = kernel;
    Nv12Buffer out(101, 37);
    ASSERT_TRUE(prep_fast(image.view(), settings_for(101, 37), nullptr, {}, out.target(), scratch));
    EXPECT_EQ(out.luma, expected.luma) << int(kernel);
    EXPECT_EQ(out.chroma, expected.chroma) << int(kernel);
  }
}

// With rotation 1, a 6 x 10 source feeds a 10 x 6 output.
TEST(PrepFast, RotatedDesktopsTakeTheReferencePath) {
  std::mt19937 rng(99);
  const BgraImage image = noise(6, 10, rng);  // a 10 x 6 output turned a quarter
  Nv12Buffer fast(10, 6);
  Nv12Buffer reference(10, 6);
  PrepScratch scratch;
  ASSERT_TRUE(prep_fast(image.view(), settings_for(10, 6, 1), nullptr, {}, fast.target(), scratch));
  ASSERT_TRUE(prep_reference(image.view(), settings_for(10, 6, 1), nullptr, {}, reference.target()));
  EXPECT_EQ(fast.luma, reference.luma);
  // The same turned source with rotation 0 no longer fits a 10 x 6 output, and prep_fast returns
  // false.
  EXPECT_FALSE(prep_fast(image.view(), settings_for(10, 6), nullptr, {}, fast.target(), scratch));
}

}  // namespace
}  // namespace glw
