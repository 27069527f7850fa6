// The NVDEC decoder's parser callbacks and feed logic against fake CUVID / CUDA tables.
#include <gtest/gtest.h>

#include <limits>

#include "fake_cuda_tables.hpp"
#include "platform/detail/nvdec_decoder.hpp"

namespace glw::nvdec {
namespace {

using test::DecodeEvent;
using test::DisplayEvent;
using test::SequenceEvent;
using test::video_format;
using Calls = std::vector<std::string>;

// Each test owns one FakeCuda, which the fake CUVID and CUDA tables reach through the global
// test::fake_cuda pointer.
class NvDecoderTest : public ::testing::Test {
 protected:
  NvDecoderTest() { test::fake_cuda = &fake; }
  // The pointer is cleared so that nothing reaches this fixture's fake after the test ends.
  ~NvDecoderTest() override { test::fake_cuda = nullptr; }

  // Creates a decoder on context handle 1 with the given maximum picture size (1920x1080 by
  // default), which is the limit that sequences are checked against.
  NvDecoder make(std::uint32_t max_width = 1920, std::uint32_t max_height = 1080) {
    auto decoder = create_nv_decoder(cuvid, cuda, test::fake_handle<CUcontext>(1), max_width, max_height);
    EXPECT_TRUE(decoder.has_value());
    return std::move(*decoder);
  }
  // Replaces the fake parser's event script and clears the callback results, so `callback_results`
  // holds only this feed's callback returns. The result is nullopt both when nothing was displayed
  // and when the call failed, and a failure is also flagged by the EXPECT.
  std::optional<DecodedPicture> feed(NvDecoder& decoder, std::vector<test::ParserEvent> script,
                                     std::int64_t timestamp = 0) {
    fake.script = std::move(script);
    fake.callback_results.clear();
    auto picture = decode_access_unit(decoder, unit, timestamp);
    EXPECT_TRUE(picture.has_value()) << picture.error().text();
    return picture.value_or(std::nullopt);
  }
  // Returns the calls recorded from index `first` on, so a test can look at one feed apart from
  // the setup before it.
  std::vector<std::string> calls_from(std::size_t first) const {
    return {fake.calls.begin() + static_cast<std::ptrdiff_t>(first), fake.calls.end()};
  }

  test::FakeCuda fake;
  CudaApi cuda = test::fake_cuda_api();
  CuvidApi cuvid = test::fake_cuvid_api();
  // The same six-byte access unit is fed each time, and the tests check that the packet points at
  // this buffer with this size.
  std::vector<std::uint8_t> unit = {0, 0, 0, 1, 0x26, 0x01};
};

// A new decoder creates only the lock and the parser, and no decoder until a sequence arrives. The
// parser asks for one decode surface, with no clock rate, no error threshold and zero display
// delay, and its user data is the decoder's state. After a sequence is fed, leaving the scope
// destroys the parser, then the decoder, then the lock.
TEST_F(NvDecoderTest, CreatesTheParserForLowDelayHevc) {
  {
    NvDecoder decoder = make();
    EXPECT_EQ(fake.calls, (Calls{"lock create", "parser create"}));
    const CUVIDPARSERPARAMS& p = fake.parser;
    EXPECT_EQ(p.CodecType, cudaVideoCodec_HEVC);
    EXPECT_EQ(p.ulMaxNumDecodeSurfaces, 1u);
    EXPECT_EQ(p.ulClockRate, 0u);
    EXPECT_EQ(p.ulErrorThreshold, 0u);
    EXPECT_EQ(p.ulMaxDisplayDelay, 0u);
    EXPECT_EQ(p.pUserData, &decoder.state());
    EXPECT_FALSE(decoder.state().valid);
    fake.calls.clear();
    feed(decoder, {SequenceEvent{video_format(1280, 720)}});
    fake.calls.clear();
  }
  EXPECT_EQ(fake.calls, (Calls{"parser destroy", "decoder destroy", "lock destroy"}));
}

// If parser creation fails, the lock already made is destroyed again. If lock creation fails,
// nothing else is attempted. `fake = {}` clears both the failure map and the call log between the
// two halves.
TEST_F(NvDecoderTest, FailedParserCreationDestroysTheLock) {
  fake.fail["parser create"] = test::CU_INVALID_VALUE;
  auto decoder = create_nv_decoder(cuvid, cuda, nullptr, 1920, 1080);
  ASSERT_FALSE(decoder.has_value());
  EXPECT_EQ(decoder.error().text(), "cuvidCreateVideoParser failed with CUresult 1 CUDA_ERROR_INVALID_VALUE");
  EXPECT_EQ(fake.calls, (Calls{"lock create", "parser create", "lock destroy"}));

  fake = {};
  fake.fail["lock create"] = test::CU_INVALID_VALUE;
  auto no_lock = create_nv_decoder(cuvid, cuda, nullptr, 1920, 1080);
  ASSERT_FALSE(no_lock.has_value());
  EXPECT_EQ(no_lock.error().text(), "cuvidCtxLockCreate failed with CUresult 1 CUDA_ERROR_INVALID_VALUE");
  EXPECT_EQ(fake.calls, (Calls{"lock create"}));
}

// The sequence callback returns the stream's minimum surface count plus four, here 5 + 4 = 9, and
// that count is also used for the decoder. The maximum is rounded up, so 1080 becomes 1088. With
// the defaults, the decoder is created with two output surfaces and the fake's lock handle 7.
TEST_F(NvDecoderTest, SequenceGeometryForA1080pMaximum) {
  NvDecoder decoder = make(1920, 1080);
  feed(decoder, {SequenceEvent{video_format(1920, 1080, 5)}});
  ASSERT_EQ(fake.created.size(), 1u);
  EXPECT_EQ(fake.callback_results, (std::vector<int>{9}));  // minimum + 4
  const CUVIDDECODECREATEINFO& info = fake.created[0];
  EXPECT_EQ(info.ulWidth, 1920u);
  EXPECT_EQ(info.ulHeight, 1080u);
  EXPECT_EQ(info.ulNumDecodeSurfaces, 9u);
  EXPECT_EQ(info.CodecType, cudaVideoCodec_HEVC);
  EXPECT_EQ(info.ChromaFormat, cudaVideoChromaFormat_420);
  EXPECT_EQ(info.ulCreationFlags, static_cast<unsigned>(cudaVideoCreate_PreferCUVID));
  EXPECT_EQ(info.bitDepthMinus8, 0u);
  EXPECT_EQ(info.ulMaxWidth, 1920u);
  EXPECT_EQ(info.ulMaxHeight, 1088u);
  EXPECT_EQ(info.display_area.right, 1920);
  EXPECT_EQ(info.display_area.bottom, 1080);
  EXPECT_EQ(info.OutputFormat, cudaVideoSurfaceFormat_NV12);
  EXPECT_EQ(info.DeinterlaceMode, cudaVideoDeinterlaceMode_Weave);
  EXPECT_EQ(info.ulTargetWidth, 1920u);
  EXPECT_EQ(info.ulTargetHeight, 1080u);
  EXPECT_EQ(info.ulNumOutputSurfaces, 2u);
  EXPECT_EQ(info.vidLock, test::fake_handle<CUvideoctxlock>(7));
  const DecoderState& state = decoder.state();
  EXPECT_TRUE(state.valid);
  EXPECT_EQ(state.width, 1920u);
  EXPECT_EQ(state.height, 1080u);
  EXPECT_EQ(state.luma_rows, 1080u);

  // A surface count of 0 counts as 1.
  NvDecoder other = make(1000, 700);
  // For this 1000x700 maximum, the surface count 0 becomes 1, the callback returns 1 + 4 = 5, and
  // the maximum rounds up to 1024x704.
  feed(other, {SequenceEvent{video_format(640, 360, 0)}});
  EXPECT_EQ(fake.callback_results, (std::vector<int>{5}));
  EXPECT_EQ(fake.created.back().ulMaxWidth, 1024u);
  EXPECT_EQ(fake.created.back().ulMaxHeight, 704u);
}

// One re-sequence case: a label, the second sequence's format, whether it must replace the
// decoder, and the value the sequence callback must return for it.
struct Resequence {
  const char* what;
  CUVIDEOFORMAT second;
  bool recreated;
  int result;
};

// The first sequence is 1280x720 with the default surface count, which returns 7 (3 + 4). A drop
// in surfaces keeps the decoder, while more surfaces, any change in display size (smaller as well
// as larger), a larger coded width, another chroma format or a deeper bit depth each replace it.
TEST_F(NvDecoderTest, DecoderIsKeptOnlyWhileTheNewSequenceFits) {
  CUVIDEOFORMAT bigger_coded = video_format(1280, 720);
  bigger_coded.coded_width = 1344;
  const Resequence cases[] = {
      {"same sequence", video_format(1280, 720), false, 7},
      {"fewer surfaces", video_format(1280, 720, 1), false, 5},
      {"more surfaces", video_format(1280, 720, 6), true, 10},
      {"smaller display", video_format(1024, 576), true, 7},
      {"larger display", video_format(1600, 900), true, 7},
      {"larger coded size", bigger_coded, true, 7},
      {"other chroma", video_format(1280, 720, 3, cudaVideoChromaFormat_444), true, 7},
      {"deeper bits", video_format(1280, 720, 3, cudaVideoChromaFormat_420, 2), true, 7},
  };
  // The fake is reset for each case so every case starts from a new decoder and an empty log.
  for (const Resequence& c : cases) {
    SCOPED_TRACE(c.what);
    fake = {};
    NvDecoder decoder = make();
    feed(decoder, {SequenceEvent{video_format(1280, 720)}});
    const std::size_t first = fake.calls.size();
    feed(decoder, {SequenceEvent{c.second}});
    EXPECT_EQ(fake.callback_results, (std::vector<int>{c.result}));
    EXPECT_EQ(calls_from(first),
              c.recreated ? (Calls{"parse", "decoder destroy", "decoder create"}) : (Calls{"parse"}));
    const int display_width = c.second.display_area.right;
    EXPECT_EQ(decoder.state().width, static_cast<std::uint32_t>(display_width));
    EXPECT_TRUE(decoder.state().valid);
  }
}

// A sequence above the decoder's maximum makes the sequence callback return 0 and sets
// `too_large`. No decoder is made for it, and the old one stays valid.
TEST_F(NvDecoderTest, TooLargeSequenceSetsTheFlagAndYieldsNothing) {
  NvDecoder decoder = make(1920, 1080);
  feed(decoder, {SequenceEvent{video_format(1920, 1080)}});
  auto picture = feed(decoder, {SequenceEvent{video_format(2560, 1440)}, DecodeEvent{}, DisplayEvent{0, 1, 5}});
  EXPECT_EQ(fake.callback_results[0], 0);
  EXPECT_TRUE(decoder.too_large());
  // The previous decoder stays; nothing new was made for the big sequence.
  EXPECT_EQ(fake.created.size(), 1u);
  EXPECT_TRUE(decoder.state().valid);
  (void)picture;

  // With no earlier decoder, the decode callback also returns 0, and the script shows nothing.
  NvDecoder fresh = make(1920, 1080);
  auto none = feed(fresh, {SequenceEvent{video_format(2560, 1440)}, DecodeEvent{}});
  EXPECT_FALSE(none.has_value());
  EXPECT_TRUE(fresh.too_large());
  EXPECT_EQ(fake.callback_results, (std::vector<int>{0, 0}));  // no decoder for the picture
}

// The maximum is set so high that size alone refuses nothing. A left edge of 700 past the right
// edge of 640 and a 40000-wide area are each refused by the callback, and neither sets
// `too_large`.
TEST_F(NvDecoderTest, BadDisplayAreasAreRefused) {
  NvDecoder decoder = make(100000, 100000);
  CUVIDEOFORMAT negative = video_format(640, 360);
  negative.display_area.left = 700;
  CUVIDEOFORMAT wide = video_format(40000, 360);
  feed(decoder, {SequenceEvent{negative}, SequenceEvent{wide}});
  EXPECT_EQ(fake.callback_results, (std::vector<int>{0, 0}));
  EXPECT_TRUE(fake.created.empty());
  EXPECT_FALSE(decoder.too_large());
}

// Of two displayed pictures in one feed, the later one (index 4, timestamp 41, not progressive) is
// returned. The packet carries the unit's own pointer and size and the feed's timestamp.
TEST_F(NvDecoderTest, FeedReturnsTheNewestDisplayedPicture) {
  NvDecoder decoder = make();
  auto first = feed(decoder,
                    {SequenceEvent{video_format(1280, 720)}, DecodeEvent{}, DisplayEvent{3, 1, 40}, DecodeEvent{},
                     DisplayEvent{4, 0, 41}},
                    41);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->picture_index, 4);
  EXPECT_EQ(first->timestamp, 41);
  EXPECT_EQ(first->progressive, 0);
  EXPECT_EQ(fake.packet.flags, 10u);
  EXPECT_EQ(fake.packet.payload_size, unit.size());
  EXPECT_EQ(fake.packet.payload, unit.data());
  EXPECT_EQ(fake.packet.timestamp, 41);

  // Five displays in one feed: the fifth finds every slot full and is dropped.
  auto many = feed(decoder, {DisplayEvent{0, 1, 1}, DisplayEvent{1, 1, 2}, DisplayEvent{2, 1, 3},
                             DisplayEvent{3, 1, 4}, DisplayEvent{4, 1, 5}});
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(many->picture_index, 3);
  EXPECT_EQ(fake.callback_results, (std::vector<int>{1, 1, 1, 1, 1}));

  // Slots are scratch space for one feed: a feed that displays nothing returns nothing.
  EXPECT_FALSE(feed(decoder, {DecodeEvent{}}).has_value());
}

// A failing decode call makes the decode callback return 0 and adds one to `decode_failures` each
// time, while the feed itself still succeeds and returns nothing. A failing parse call, by
// contrast, comes back as an error carrying the CUresult.
TEST_F(NvDecoderTest, DecodeFailuresAreCountedNotReturned) {
  NvDecoder decoder = make();
  fake.fail["decode"] = test::CU_INVALID_VALUE;
  auto picture = feed(decoder, {SequenceEvent{video_format(640, 360)}, DecodeEvent{}, DecodeEvent{}});
  EXPECT_FALSE(picture.has_value());
  EXPECT_EQ(decoder.decode_failures(), 2u);
  EXPECT_EQ(fake.callback_results, (std::vector<int>{7, 0, 0}));

  fake.fail["parse"] = static_cast<CUresult>(700);
  auto failed = decode_access_unit(decoder, unit, 0);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "cuvidParseVideoData failed with CUresult 700 CUDA_ERROR_ILLEGAL_ADDRESS");
}

// Before any sequence, the decode callback returns 0. Mapping is then refused by the decoder
// itself, so no map call reaches the fake.
TEST_F(NvDecoderTest, BeforeAnySequenceNothingComesOutAndMappingFails) {
  NvDecoder decoder = make();
  EXPECT_FALSE(feed(decoder, {DecodeEvent{}}).has_value());
  EXPECT_EQ(fake.callback_results, (std::vector<int>{0}));
  auto mapped = map_picture(decoder, DecodedPicture{0, 0, 1}, nullptr);
  ASSERT_FALSE(mapped.has_value());
  EXPECT_EQ(mapped.error().text(), "no sequence header yet");
  EXPECT_EQ(fake.calls, (Calls{"lock create", "parser create", "parse"}));
}

// The span claims 2^32 bytes over the six-byte buffer, and it is refused on its length before any
// parse call. This runs only where size_t is wider than 32 bits.
TEST_F(NvDecoderTest, AccessUnitOfFourGiBIsRefusedUnparsed) {
  NvDecoder decoder = make();
  if constexpr (sizeof(std::size_t) > 4) {
    // Never read: the length alone is refused.
    const std::span<const std::uint8_t> huge(unit.data(), std::size_t{1} << 32);
    auto result = decode_access_unit(decoder, huge, 0);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "access unit above 4 GiB");
    EXPECT_EQ(fake.calls, (Calls{"lock create", "parser create"}));
  }
}

// The mapped frame passes the picture's index, its progressive flag and the stream to the map
// call. Its view holds the fake's pointer 0x10000 and pitch 2048 and the sequence's geometry, and
// when it goes out of scope it unmaps that same pointer (65536).
TEST_F(NvDecoderTest, MappedPictureCarriesTheGeometryAndUnmapsWhenDropped) {
  NvDecoder decoder = make();
  auto picture = feed(decoder, {SequenceEvent{video_format(1280, 720)}, DecodeEvent{}, DisplayEvent{2, 1, 9}});
  ASSERT_TRUE(picture.has_value());
  {
    auto mapped = map_picture(decoder, *picture, test::fake_handle<CUstream>(5));
    ASSERT_TRUE(mapped.has_value()) << mapped.error().text();
    EXPECT_EQ(fake.mapped_index, 2);
    EXPECT_EQ(fake.map_params.progressive_frame, 1);
    EXPECT_EQ(fake.map_params.output_stream, test::fake_handle<CUstream>(5));
    const NvFrameView& view = mapped->view();
    EXPECT_EQ(view.device_pointer, 0x10000u);
    EXPECT_EQ(view.pitch, 2048u);
    EXPECT_EQ(view.width, 1280u);
    EXPECT_EQ(view.height, 720u);
    EXPECT_EQ(view.luma_rows, 720u);
    EXPECT_EQ(fake.calls.back(), "map frame");
  }
  EXPECT_EQ(fake.calls.back(), "unmap frame 65536");

  fake.fail["map frame"] = test::CU_INVALID_VALUE;
  auto failed = map_picture(decoder, *picture, nullptr);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "cuvidMapVideoFrame64 failed with CUresult 1 CUDA_ERROR_INVALID_VALUE");
}

// The capability query asks about HEVC at 4:2:0 and 8 bits and passes on the fake's limits of
// 8192x4352. A failing query returns its CUresult as an error.
TEST_F(NvDecoderTest, CapabilityQueryAsksForHevcMain) {
  auto caps = query_decoder_caps(cuvid, cuda);
  ASSERT_TRUE(caps.has_value());
  EXPECT_TRUE(caps->supported);
  EXPECT_EQ(caps->max_width, 8192u);
  EXPECT_EQ(caps->max_height, 4352u);
  EXPECT_EQ(fake.caps_in.eCodecType, cudaVideoCodec_HEVC);
  EXPECT_EQ(fake.caps_in.eChromaFormat, cudaVideoChromaFormat_420);
  EXPECT_EQ(fake.caps_in.nBitDepthMinus8, 0u);
  fake.fail["caps"] = static_cast<CUresult>(100);
  auto failed = query_decoder_caps(cuvid, cuda);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "cuvidGetDecoderCaps failed with CUresult 100 CUDA_ERROR_NO_DEVICE");
}

}  // namespace
}  // namespace glw::nvdec
