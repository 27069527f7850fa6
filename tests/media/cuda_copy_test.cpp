// The CUDA side of copying a decoded picture into two textures, and the context, guard and
// stream lifetimes, against a fake CUDA table.
#include <gtest/gtest.h>

#include "fake_cuda_tables.hpp"
#include "fake_libraries.hpp"
#include "platform/detail/cuda_context.hpp"

namespace glw {
namespace {

using Calls = std::vector<std::string>;

class RecordingLock : public DeviceLock {
 public:
  void enter() override { test::fake_cuda->calls.push_back("enter"); }
  void leave() override { test::fake_cuda->calls.push_back("leave"); }
};

class CudaCopyTest : public ::testing::Test {
 protected:
  CudaCopyTest() { test::fake_cuda = &fake; }
  // The fake CUDA functions write their records through the global test::fake_cuda, so the
  // constructor points it at this test's FakeCuda before any call through `cuda`, and the
  // destructor clears it again.
  ~CudaCopyTest() override { test::fake_cuda = nullptr; }

  // Resource handle 0 is the one fake_mapped_array treats as luma, and any other handle as chroma;
  // the two handles come back as arrays 2 and 3, which is how the assertions tell the two copies
  // apart. The two resources also give the "map 2" and "unmap 2" call names.
  std::expected<void, GpuError> copy(const NvFrameView& frame) {
    return copy_nv12_planes(cuda, test::fake_handle<CUstream>(5), test::fake_handle<CUgraphicsResource>(0),
                            test::fake_handle<CUgraphicsResource>(1), frame, lock);
  }

  test::FakeCuda fake;
  CudaApi cuda = test::fake_cuda_api();
  RecordingLock lock;
};

// Read from the assertions below, the fifth field sets where chroma starts in device memory
// (pointer plus pitch times 1088), apart from the 1080 visible rows that luma copies.
const NvFrameView FRAME_1080P{0x200000, 2048, 1920, 1080, 1088};

TEST_F(CudaCopyTest, CopiesLumaThenChromaAndWaitsForTheStream) {
  ASSERT_TRUE(copy(FRAME_1080P).has_value());
  // Only the map and the unmap run between the lock's enter and leave; the array lookups and both
  // copies run outside the lock, and the stream is synchronized last.
  EXPECT_EQ(fake.calls, (Calls{"enter", "map 2", "leave", "array luma", "copy luma", "array chroma", "copy chroma",
                               "enter", "unmap 2", "leave", "synchronize"}));
  ASSERT_EQ(fake.copies.size(), 2u);
  const CUDA_MEMCPY2D& luma = fake.copies[0];
  EXPECT_EQ(luma.srcMemoryType, CU_MEMORYTYPE_DEVICE);
  EXPECT_EQ(luma.srcDevice, 0x200000u);
  EXPECT_EQ(luma.srcPitch, 2048u);
  EXPECT_EQ(luma.dstMemoryType, CU_MEMORYTYPE_ARRAY);
  EXPECT_EQ(luma.dstArray, test::fake_handle<CUarray>(2));
  EXPECT_EQ(luma.WidthInBytes, 1920u);
  EXPECT_EQ(luma.Height, 1080u);
  EXPECT_EQ(luma.srcXInBytes, 0u);
  EXPECT_EQ(luma.dstPitch, 0u);
  const CUDA_MEMCPY2D& chroma = fake.copies[1];
  // Worked: 2048 × 1088 = 2,228,224 bytes past 0x200000.
  EXPECT_EQ(chroma.srcDevice, 0x200000u + 2048u * 1088u);  // after the luma rows
  EXPECT_EQ(chroma.srcPitch, 2048u);
  EXPECT_EQ(chroma.dstArray, test::fake_handle<CUarray>(3));
  EXPECT_EQ(chroma.WidthInBytes, 1920u);
  // Half the luma height (1080 / 2) for 4:2:0 chroma, at the same byte width because each chroma
  // row holds interleaved pairs.
  EXPECT_EQ(chroma.Height, 540u);
}

// luma_copy and chroma_copy only build descriptors, so a null array is enough here. With height
// 181, chroma gets 181 / 2 = 90 rows, and its source starts 512 × 181 = 92,672 bytes past the
// base.
TEST(CudaCopy, OddHeightCopiesHalfTheRowsRoundedDown) {
  const NvFrameView odd{0x1000, 512, 320, 181, 181};
  EXPECT_EQ(chroma_copy(odd, nullptr).Height, 90u);
  EXPECT_EQ(chroma_copy(odd, nullptr).srcDevice, 0x1000u + 512u * 181u);
  EXPECT_EQ(luma_copy(odd, nullptr).Height, 181u);
}

// Width 321 is odd, and the empty call list shows the check runs before the lock is entered or
// anything is mapped.
TEST_F(CudaCopyTest, OddWidthIsRefusedBeforeAnythingIsMapped) {
  auto result = copy({0x1000, 512, 321, 180, 180});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), ODD_PICTURE_WIDTH);
  EXPECT_EQ(fake.calls, Calls{});
}

struct CopyFailure {
  const char* call;
  const char* error;
  Calls calls;
};

// Each case fails one call by its recorded name. A failed map leaves nothing to unmap, but every
// failure after a successful map still ends with the locked unmap. A failed synchronize comes
// after the unmap has already run.
TEST_F(CudaCopyTest, ErrorOrderAndUnmappingAfterEveryFailureOnceMapped) {
  const Calls mapped = {"enter", "map 2", "leave"};
  const Calls unmap = {"enter", "unmap 2", "leave"};
  auto join = [](std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const CopyFailure cases[] = {
      {"map 2", "cuGraphicsMapResources failed with CUresult 1 CUDA_ERROR_INVALID_VALUE", mapped},
      {"array luma", "cuGraphicsSubResourceGetMappedArray failed with CUresult 1 CUDA_ERROR_INVALID_VALUE",
       join({mapped, {"array luma"}, unmap})},
      {"copy luma", "cuMemcpy2DAsync failed with CUresult 1 CUDA_ERROR_INVALID_VALUE",
       join({mapped, {"array luma", "copy luma"}, unmap})},
      {"array chroma", "cuGraphicsSubResourceGetMappedArray failed with CUresult 1 CUDA_ERROR_INVALID_VALUE",
       join({mapped, {"array luma", "copy luma", "array chroma"}, unmap})},
      {"copy chroma", "cuMemcpy2DAsync failed with CUresult 1 CUDA_ERROR_INVALID_VALUE",
       join({mapped, {"array luma", "copy luma", "array chroma", "copy chroma"}, unmap})},
      {"unmap 2", "cuGraphicsUnmapResources failed with CUresult 1 CUDA_ERROR_INVALID_VALUE",
       join({mapped, {"array luma", "copy luma", "array chroma", "copy chroma"}, unmap})},
      {"synchronize", "cuStreamSynchronize failed with CUresult 1 CUDA_ERROR_INVALID_VALUE",
       join({mapped, {"array luma", "copy luma", "array chroma", "copy chroma"}, unmap, {"synchronize"}})},
  };
  for (const CopyFailure& c : cases) {
    SCOPED_TRACE(c.call);
    // Resets the calls, the copies and the fail table, so each case starts clean.
    fake = {};
    fake.fail[c.call] = test::CU_INVALID_VALUE;
    auto result = copy(FRAME_1080P);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), c.error);
    EXPECT_EQ(fake.calls, c.calls);
  }

  // A copy failure wins over a later unmap failure.
  fake = {};
  fake.fail["array chroma"] = test::CU_INVALID_VALUE;
  // The unmap fails with a different code (700), so the expected text shows which of the two
  // failures is kept.
  fake.fail["unmap 2"] = static_cast<CUresult>(700);
  auto result = copy(FRAME_1080P);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(),
            "cuGraphicsSubResourceGetMappedArray failed with CUresult 1 CUDA_ERROR_INVALID_VALUE");
}

// The text reads "<call> failed with CUresult <code> <name>", where the name comes from
// cuGetErrorName in the table. Codes 1, 100 and 700 have names in the fake.
TEST_F(CudaCopyTest, ErrorNamesComeFromTheDriver) {
  EXPECT_TRUE(check_cu_result(cuda, CUDA_SUCCESS, "cuInit").has_value());
  EXPECT_EQ(check_cu_result(cuda, static_cast<CUresult>(100), "cuInit").error().text(),
            "cuInit failed with CUresult 100 CUDA_ERROR_NO_DEVICE");
  // No name for the code: the text ends after the code's blank.
  EXPECT_EQ(check_cu_result(cuda, static_cast<CUresult>(999), "cuStreamCreate").error().text(),
            "cuStreamCreate failed with CUresult 999 ");
}

TEST_F(CudaCopyTest, ContextGuardAndStreamLifetimes) {
  {
    CudaContext context(cuda, test::fake_handle<CUcontext>(1), 3);
    CudaContext second = context;
    EXPECT_EQ(context.holders(), 2);
    {
      // The stream is declared after the guard, so it is destroyed first: the expected order puts
      // "stream destroy" before "pop".
      auto guard = push_cuda_context(context);
      ASSERT_TRUE(guard.has_value());
      auto stream = create_cuda_stream(cuda);
      ASSERT_TRUE(stream.has_value());
      EXPECT_EQ(fake.stream_flags, 1u);  // non-blocking
      // After the move, only one "stream destroy" is recorded, so the moved-from object must not
      // destroy the stream a second time.
      CudaStream moved = std::move(*stream);
      EXPECT_EQ(moved.get(), test::fake_handle<CUstream>(5));
    }
    EXPECT_EQ(fake.calls, (Calls{"push", "stream create", "stream destroy", "pop"}));
  }
  // The last holder releases the primary context once.
  EXPECT_EQ(fake.calls.back(), "release 3");
  // The copy and the original share one count of holders, and the primary context is released only
  // when the last of them goes. The device number 3 passed to the constructor is the value in
  // "release 3".
  EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "release 3"), 1);

  fake = {};
  fake.fail["push"] = test::CU_INVALID_VALUE;
  CudaContext context(cuda, nullptr, 0);
  // A failed push records no pop. The context made just above is still alive at the final check,
  // so no release appears there either.
  auto guard = push_cuda_context(context);
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error().text(), "cuCtxPushCurrent failed with CUresult 1 CUDA_ERROR_INVALID_VALUE");
  fake.fail["stream create"] = test::CU_INVALID_VALUE;
  EXPECT_EQ(create_cuda_stream(cuda).error().text(), "cuStreamCreate failed with CUresult 1 CUDA_ERROR_INVALID_VALUE");
  EXPECT_EQ(fake.calls, (Calls{"push", "stream create"}));
}

TEST(CudaInit, WithoutTheLibraryItCannotLoad) {
  // With no libraries to offer, loading fails, and the message names nvcuda.dll even on
  // non-Windows builds.
  const test::FakeLibraries none({});
  auto api = load_and_init_cuda(none);
  ASSERT_FALSE(api.has_value());
  EXPECT_EQ(api.error().text(), "cannot load nvcuda.dll");
#ifndef _WIN32
  // An empty context is pushed through the process-wide table, which has no driver here.
  auto guard = push_cuda_context(CudaContext{});
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error().text(), "cannot load nvcuda.dll");
#endif
}

}  // namespace
}  // namespace glw
