// Windows only: the program's NVENC, NVDEC and CUDA code against recording fakes of the three
// driver libraries placed in this test prefix's system32 (a private Wine prefix under the
// build folder), with real Direct3D 11 textures from Wine's device.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fake_driver.hpp"
#include "platform/detail/cuda_context.hpp"
#include "platform/detail/nvdec_decoder.hpp"
#include "platform/video_decoder.hpp"
#include "platform/win/cuda_interop.hpp"
#include "platform/win/d3d_device.hpp"
#include "platform/win/d3d_plane_slot.hpp"
#include "platform/win/nvenc_encoder.hpp"
#include "platform/win/nvenc_video_encoder.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

using namespace nvdec;
using nvenc::EncoderParams;
using nvenc::PictureKind;

// The fakes go into system32 once for the whole program, before any test runs.
const auto* const FILES_IN_PLACE = ::testing::AddGlobalTestEnvironment(new FakeDriverFiles);

TEST_F(FakeDriver, EncoderRunsTheDriversOrderWithTheRightVersions) {
  // Three NV12 textures at 1280x720 with a 1920x1080 maximum, so the opening log should show three
  // registrations.
  auto encoder = open_nvenc_encoder(device.device.get(), nv12_textures(3, 1280, 720),
                                    EncoderParams{1280, 720, 1920, 1080, 60, 20000, true});
  ASSERT_TRUE(encoder.has_value()) << encoder.error().text();
  // The fake library logs each call with its structure version and key fields. vbv=333333 is the
  // 20,000,000 bits divided by 60 fps, as in the session's own test.
  EXPECT_EQ(recorded(L"nvEncodeAPI64.dll"),
            (Lines{"NvEncodeAPICreateInstance ver=7202000c",
                   "nvEncOpenEncodeSessionEx ver=7201000c type=0 api=0200000c device=1",
                   "nvEncGetEncodePresetConfigEx ver=f205000c cfg=f209000c tuning=3",
                   "nvEncInitializeEncoder ver=f207000c 1280x720 max=1920x1080 cfg=f209000c bits=20000000 vbv=333333",
                   "nvEncRegisterResource ver=7205000c fmt=00000001 1280x720 texture=1",
                   "nvEncRegisterResource ver=7205000c fmt=00000001 1280x720 texture=1",
                   "nvEncRegisterResource ver=7205000c fmt=00000001 1280x720 texture=1",
                   "nvEncCreateBitstreamBuffer ver=7201000c", "nvEncRegisterAsyncEvent ver=7202000c event=1"}));

  // The log is cleared here so the next check holds only the two encodes and the bitrate change.
  reset(L"nvEncodeAPI64.dll");
  for (const bool force_idr : {false, true}) {
    // Input 1 is used for the P picture and input 2 for the IDR. The log shows them as input=1 and
    // input=2, with ts going 0 then 1 and flags 0 then 6.
    auto picture = encode_frame(*encoder, force_idr ? 2 : 1, force_idr, 1000);
    ASSERT_TRUE(picture.has_value()) << picture.error().text();
    EXPECT_EQ(picture->kind, force_idr ? PictureKind::Idr : PictureKind::Predicted);
    // For these pictures the fake library hands back 12 bytes with an average QP of 30.
    EXPECT_EQ(picture->bytes().size(), 12u);
    EXPECT_EQ(picture->average_qp, 30u);
    // Released before the next encode; each release logs unlock and then unmap.
    picture->release();
  }
  // The bitrate change shows in the log as a reconfigure that carries the initialize structure's
  // version.
  ASSERT_TRUE(set_encoder_bitrate(*encoder, 8000).has_value());
  EXPECT_EQ(recorded(L"nvEncodeAPI64.dll"),
            (Lines{"nvEncMapInputResource ver=7204000c input=1",
                   "nvEncEncodePicture ver=f207000c 1280x720 pitch=1280 flags=0 ts=0 fmt=1 struct=1",
                   "nvEncLockBitstream ver=f202000c", "nvEncUnlockBitstream 1", "nvEncUnmapInputResource 1",
                   "nvEncMapInputResource ver=7204000c input=2",
                   "nvEncEncodePicture ver=f207000c 1280x720 pitch=1280 flags=6 ts=1 fmt=1 struct=1",
                   "nvEncLockBitstream ver=f202000c", "nvEncUnlockBitstream 1", "nvEncUnmapInputResource 1",
                   "nvEncReconfigureEncoder ver=f202000c init=f207000c"}));

  // After the log is cleared, assigning an empty value destroys the encoder. The driver session is
  // destroyed last, after the event, bitstream and registrations.
  reset(L"nvEncodeAPI64.dll");
  *encoder = {};
  EXPECT_EQ(recorded(L"nvEncodeAPI64.dll"),
            (Lines{"nvEncUnregisterAsyncEvent ver=7202000c", "nvEncDestroyBitstreamBuffer 1",
                   "nvEncUnregisterResource 0", "nvEncUnregisterResource 1", "nvEncUnregisterResource 2",
                   "nvEncDestroyEncoder 1"}));
}

TEST_F(FakeDriver, AfterATimeOutTheEncoderLocksNothing) {
  auto encoder = open_nvenc_encoder(device.device.get(), nv12_textures(1, 640, 360),
                                    EncoderParams{640, 360, 640, 360, 30, 4000, true});
  ASSERT_TRUE(encoder.has_value()) << encoder.error().text();
  // Set only around the first encode, which then times out on its 0 ms wait.
  test::set_env("GLW_FAKE_NVENC_NO_EVENT", "1");
  reset(L"nvEncodeAPI64.dll");
  auto late = encode_frame(*encoder, 0, false, 0);
  test::unset_env("GLW_FAKE_NVENC_NO_EVENT");
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().text(), "NVENC completion event timed out");
  // A later forced IDR with a 1000 ms wait still fails with the same error.
  auto after = encode_frame(*encoder, 0, true, 1000);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().text(), "NVENC completion event timed out");
  // Only the first encode's calls appear: it mapped, encoded and unmapped, never locked, and the
  // second encode made no driver call.
  EXPECT_EQ(recorded(L"nvEncodeAPI64.dll"),
            (Lines{"nvEncMapInputResource ver=7204000c input=0",
                   "nvEncEncodePicture ver=f207000c 640x360 pitch=640 flags=0 ts=0 fmt=1 struct=1",
                   "nvEncUnmapInputResource 1"}));
}

// References a test still holds on a texture, learned by taking one more and giving it back.
ULONG references(ID3D11Texture2D* texture) {
  // COM's Release returns the count left, so the result is the count as it was before this call,
  // and nothing changes.
  texture->AddRef();
  return texture->Release();
}

TEST_F(FakeDriver, FailedOpenEndsTheSessionAndReleasesTheTextures) {
  // One case fails the session open and the other fails initialize; both must end with the driver
  // session destroyed.
  for (const char* call : {"nvEncOpenEncodeSessionEx", "nvEncInitializeEncoder"}) {
    SCOPED_TRACE(call);
    auto textures = nv12_textures(2, 640, 360);
    ID3D11Texture2D* kept = textures[0].get();
    // The extra reference makes two: the vector's and ours.
    kept->AddRef();
    ASSERT_EQ(references(kept), 2u);
    test::set_env("GLW_FAKE_NVENC_FAIL", call);
    reset(L"nvEncodeAPI64.dll");
    auto encoder = open_nvenc_encoder(device.device.get(), std::move(textures),
                                      EncoderParams{640, 360, 640, 360, 30, 4000, true});
    test::unset_env("GLW_FAKE_NVENC_FAIL");
    ASSERT_FALSE(encoder.has_value());
    const Lines log = recorded(L"nvEncodeAPI64.dll");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "nvEncDestroyEncoder 1");
    // The failed open dropped the reference it took over with the moved vector.
    EXPECT_EQ(references(kept), 1u);  // only ours is left
    kept->Release();
  }
}

// Runs before any test stores the CUDA table (tests run in file order).
TEST_F(FakeDriver, CuInitAnsweringNoDeviceIsNamedAndNothingIsKept) {
  // cuInit is made to return 100, which the expected message names CUDA_ERROR_NO_DEVICE.
  test::set_env("GLW_FAKE_CUINIT", "100");
  auto failed = load_and_init_cuda();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "cuInit failed with CUresult 100 CUDA_ERROR_NO_DEVICE");
  // The failed attempt left nvcuda.dll unloaded, so the next call loads it again.
  EXPECT_EQ(GetModuleHandleW(L"nvcuda.dll"), nullptr);  // freed again
  test::unset_env("GLW_FAKE_CUINIT");
  // Without the variable the same call succeeds, and the test frees the returned module itself.
  auto loaded = load_and_init_cuda();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  system_libraries().free(loaded->module);
}

TEST_F(FakeDriver, CudaRefusalsNameTheCallAndKeepNothing) {
  auto outputs = enumerate_outputs();
  ASSERT_TRUE(outputs.has_value() && !outputs->empty());
  // The failing call is switched before the texture registration and cleared after it.
  test::set_env("GLW_FAKE_CUDA_FAIL", "cuD3D11GetDevice");
  auto context = retain_cuda_context(outputs->front());
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error().text(), "cuD3D11GetDevice failed with CUresult 100 CUDA_ERROR_NO_DEVICE");

  auto texture = create_plane_texture(device, 64, 64, false);
  ASSERT_TRUE(texture.has_value());
  ID3D11Texture2D* kept = texture->get();
  kept->AddRef();
  test::set_env("GLW_FAKE_CUDA_FAIL", "cuGraphicsD3D11RegisterResource");
  // The texture is moved in, so on refusal the function has to let its reference go, leaving only
  // the test's own at the check below.
  auto registered = register_cuda_texture(std::move(*texture));
  test::unset_env("GLW_FAKE_CUDA_FAIL");
  ASSERT_FALSE(registered.has_value());
  EXPECT_EQ(registered.error().text(),
            "cuGraphicsD3D11RegisterResource failed with CUresult 1 CUDA_ERROR_INVALID_VALUE");
  EXPECT_EQ(references(kept), 1u);
  kept->Release();
}

TEST_F(FakeDriver, DecodedPictureReachesBothPlaneTextures) {
  auto cuda = cuda_api();
  ASSERT_TRUE(cuda.has_value()) << cuda.error().text();
  auto outputs = enumerate_outputs();
  ASSERT_TRUE(outputs.has_value() && !outputs->empty());
  auto context = retain_cuda_context(outputs->front());
  ASSERT_TRUE(context.has_value()) << context.error().text();
  {
    // The guard's destruction at the end of this block logs cuCtxPopCurrent_v2 after the stream
    // and registrations are gone.
    auto guard = push_cuda_context(*context);
    ASSERT_TRUE(guard.has_value()) << guard.error().text();
    auto caps = query_decoder_caps();
    ASSERT_TRUE(caps.has_value()) << caps.error().text();
    EXPECT_TRUE(caps->supported);
    auto stream = create_cuda_stream();
    ASSERT_TRUE(stream.has_value());
    auto decoder = create_nv_decoder(*context, 1920, 1080);
    ASSERT_TRUE(decoder.has_value()) << decoder.error().text();
    // One access unit is decoded, and the picture comes back with index 1 and the timestamp of 77
    // passed in.
    const std::vector<std::uint8_t> unit = {0, 0, 0, 1, 0x40, 0x01};
    auto picture = decode_access_unit(*decoder, unit, 77);
    ASSERT_TRUE(picture.has_value()) << picture.error().text();
    ASSERT_TRUE(picture->has_value());
    EXPECT_EQ((*picture)->picture_index, 1);
    EXPECT_EQ((*picture)->timestamp, 77);

    auto luma_texture = create_plane_texture(device, 1280, 720, false);
    auto chroma_texture = create_plane_texture(device, 640, 360, true);
    ASSERT_TRUE(luma_texture.has_value() && chroma_texture.has_value());
    auto luma = register_cuda_texture(std::move(*luma_texture));
    ASSERT_TRUE(luma.has_value()) << luma.error().text();
    auto chroma = register_cuda_texture(std::move(*chroma_texture));
    ASSERT_TRUE(chroma.has_value()) << chroma.error().text();
    // Cleared so the next check shows only the mapping and the two plane copies.
    reset(L"nvcuda.dll");
    {
      auto mapped = map_picture(*decoder, **picture, stream->get());
      ASSERT_TRUE(mapped.has_value()) << mapped.error().text();
      auto copied = copy_nv12_to_textures(*stream, *luma, *chroma, *mapped);
      ASSERT_TRUE(copied.has_value()) << copied.error().text();
    }
    // Both registrations are mapped together. Luma copies 720 rows of 1280 bytes from 0x100000,
    // and chroma 360 rows from 0x20e000, which is 1536 × 720 = 0x10e000 bytes further on.
    // Unmapping comes before the stream sync.
    EXPECT_EQ(recorded(L"nvcuda.dll"),
              (Lines{"cuGraphicsMapResources 2 [0 1] 1", "cuGraphicsSubResourceGetMappedArray 0 0 0",
                     "cuMemcpy2DAsync_v2 src=100000 pitch=1536 array=0 width=1280 height=720 stream=1",
                     "cuGraphicsSubResourceGetMappedArray 1 0 0",
                     "cuMemcpy2DAsync_v2 src=20e000 pitch=1536 array=1 width=1280 height=360 stream=1",
                     "cuGraphicsUnmapResources 2 [0 1] 1", "cuStreamSynchronize 1"}));
    // Cleared so the check after the block holds only the teardown calls.
    reset(L"nvcuda.dll");
  }
  // The recorded maximum height is 1088, the multiple of 16 at or above the 1080 asked for. The
  // parser, decoder and lock are destroyed when the block ends.
  EXPECT_EQ(recorded(L"nvcuvid.dll"),
            (Lines{"cuvidGetDecoderCaps codec=8 chroma=1 depth=0", "cuvidCtxLockCreate 1",
                   "cuvidCreateVideoParser codec=8", "cuvidParseVideoData flags=10 size=6 ts=77",
                   "cuvidCreateDecoder 1280x720 max=1920x1088 target=1280x720 surfaces=6", "sequence callback -> 6",
                   "cuvidDecodePicture 1", "decode callback -> 1", "display callback -> 1",
                   "cuvidMapVideoFrame64 1 index=1 progressive=1", "cuvidUnmapVideoFrame64 1 100000",
                   "cuvidDestroyVideoParser 1", "cuvidDestroyDecoder 1", "cuvidCtxLockDestroy 1"}));
  // Registrations, the stream and the guard go in reverse order of making.
  EXPECT_EQ(recorded(L"nvcuda.dll"), (Lines{"cuGraphicsUnregisterResource 1", "cuGraphicsUnregisterResource 0",
                                            "cuStreamDestroy_v2 1", "cuCtxPopCurrent_v2"}));
}

TEST_F(FakeDriver, SeamsDriveNvencAndNvdec) {
  // Two inputs, so index 2 is out of range further down.
  auto encoder = open_nvenc_video_encoder(device.device.get(), nv12_textures(2, 1280, 720),
                                          glw::EncoderParams{1280, 720, 1280, 720, 60, 20000, true});
  ASSERT_TRUE(encoder.has_value()) << encoder.error().text();
  VideoEncoder& video = **encoder;
  EXPECT_EQ(video.input_count(), 2u);
  // cpu_input is null for this encoder's input.
  EXPECT_EQ(video.cpu_input(0), nullptr);
  reset(L"nvEncodeAPI64.dll");
  {
    auto picture = video.encode(1, true, 1000);
    ASSERT_TRUE(picture.has_value()) << picture.error().text();
    EXPECT_EQ(picture->kind, glw::PictureKind::Idr);
    EXPECT_EQ(picture->bytes.size(), 12u);
    // One output buffer: nothing else runs while its bytes are held.
    auto second = video.encode(0, false, 1000);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().text(), "the previous encoded picture is still held");
    auto bitrate = video.set_bitrate(1000);
    ASSERT_FALSE(bitrate.has_value());
    EXPECT_EQ(bitrate.error().text(), "the previous encoded picture is still held");
  }
  // The held picture was released when the block ended, so this call now fails only on the index.
  auto missing = video.encode(2, false, 1000);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "no such encoder input");
  // This change goes through: it logs a reconfigure, and params() reports the new rate.
  ASSERT_TRUE(video.set_bitrate(9000).has_value());
  EXPECT_EQ(video.params().kbps, 9000u);
  // Only one encode appears; the refused calls made while the picture was held reached no driver
  // call.
  EXPECT_EQ(recorded(L"nvEncodeAPI64.dll"),
            (Lines{"nvEncMapInputResource ver=7204000c input=1",
                   "nvEncEncodePicture ver=f207000c 1280x720 pitch=1280 flags=6 ts=0 fmt=1 struct=1",
                   "nvEncLockBitstream ver=f202000c", "nvEncUnlockBitstream 1", "nvEncUnmapInputResource 1",
                   "nvEncReconfigureEncoder ver=f202000c init=f207000c"}));

  auto outputs = enumerate_outputs();
  ASSERT_TRUE(outputs.has_value() && !outputs->empty());
  auto session = open_decoder_session(outputs->front());
  ASSERT_TRUE(session.has_value()) << session.error().text();
  EXPECT_TRUE((*session)->caps().supported);
  EXPECT_FALSE((*session)->has_decoder());
  ASSERT_TRUE((*session)->recreate(1920, 1080).has_value());
  const std::vector<std::uint8_t> unit = {0, 0, 0, 1, 0x26, 0x01};
  auto fed = (*session)->feed(unit, 5);
  ASSERT_TRUE(fed.has_value()) << fed.error().text();
  ASSERT_TRUE(fed->has_value());
  // The picture has the 1280x720 size reported by the decode, not the 1920x1080 given to recreate.
  EXPECT_EQ((*fed)->width, 1280u);
  EXPECT_EQ((*fed)->height, 720u);
  auto luma = create_plane_texture(device, 1280, 720, false);
  auto chroma = create_plane_texture(device, 640, 360, true);
  ASSERT_TRUE(luma.has_value() && chroma.has_value());
  D3dPlaneSlot slot(std::move(*luma), std::move(*chroma), 1280, 720);
  // Only the watch's own slots take pictures: they are registered with CUDA when attached.
  auto unattached = (*session)->copy_to_slot(**fed, slot);
  ASSERT_FALSE(unattached.has_value());
  EXPECT_EQ(unattached.error().text(), "the plane slot is not attached");
  PlaneSlot* const slots[] = {&slot};
  // Attaching registers the slot, so the same copy now succeeds.
  ASSERT_TRUE((*session)->attach_slots(slots).has_value());
  ASSERT_TRUE((*session)->copy_to_slot(**fed, slot).has_value());

  auto small_luma = create_plane_texture(device, 640, 360, false);
  auto small_chroma = create_plane_texture(device, 320, 180, true);
  ASSERT_TRUE(small_luma.has_value() && small_chroma.has_value());
  D3dPlaneSlot small(std::move(*small_luma), std::move(*small_chroma), 640, 360);
  // A 640x360 slot is too small for the 1280x720 picture.
  auto refused = (*session)->copy_to_slot(**fed, small);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "picture larger than the plane slot");
}

}  // namespace
}  // namespace glw
