// Desktop duplication on Direct3D 11 as far as Wine runs it: the shader-readable desktop copy
// (made, reused, remade on a size change, same pixels), and a duplication that cannot be
// opened failing with the DXGI call's name instead of a capture that never delivers.
#include <d3d11.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/outputs.hpp"
#include "platform/screen_capture.hpp"
#include "platform/video_encoder.hpp"
#include "platform/win/d3d_device.hpp"
#include "platform/win/desktop_duplication.hpp"
#include "platform/win/gpu_prep_encoder.hpp"

namespace glw {
namespace {

using win::ComRef;

ComRef<ID3D11Texture2D> desktop_texture(const D3dDevice& device, std::uint32_t w, std::uint32_t h,
                                        std::vector<std::uint8_t>& pixels) {
  pixels.resize(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const D3D11_SUBRESOURCE_DATA data{pixels.data(), w * 4, 0};
  // Bound as a render target like the duplication's own frames.
  auto texture = create_texture_2d(device, w, h, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_RENDER_TARGET, &data);
  EXPECT_TRUE(texture.has_value()) << texture.error().text();
  return texture ? std::move(*texture) : ComRef<ID3D11Texture2D>{};
}

TEST(DesktopCopy, MadeOnceReusedAndRemadeOnANewSize) {
  auto device = create_default_device();
  if (!device) GTEST_SKIP() << "no Direct3D 11 device: " << device.error().text();
  std::vector<std::uint8_t> pixels;
  auto first = desktop_texture(*device, 64, 36, pixels);
  ASSERT_TRUE(first);

  win::DesktopCopy copy;
  ASSERT_TRUE(win::copy_to_shader_texture(copy, *device, first.get()).has_value());
  ASSERT_TRUE(copy.texture && copy.view);
  EXPECT_EQ(copy.width, 64u);
  EXPECT_EQ(copy.height, 36u);
  EXPECT_EQ(copy.format, DXGI_FORMAT_B8G8R8A8_UNORM);
  auto read = read_back_texture(*device, copy.texture.get());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->bytes, pixels);

  ID3D11Texture2D* const made = copy.texture.get();
  ASSERT_TRUE(win::copy_to_shader_texture(copy, *device, first.get()).has_value());
  EXPECT_EQ(copy.texture.get(), made);  // same size and format: the copy is reused

  auto second = desktop_texture(*device, 32, 18, pixels);
  ASSERT_TRUE(win::copy_to_shader_texture(copy, *device, second.get()).has_value());
  EXPECT_EQ(copy.width, 32u);
  EXPECT_EQ(copy.height, 18u);
  read = read_back_texture(*device, copy.texture.get());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->bytes, pixels);
}

TEST(DesktopDuplication, OpeningFailsWithTheCallsName) {
  auto outputs = enumerate_outputs();
  if (!outputs || outputs->empty()) GTEST_SKIP() << "no monitor to duplicate";
  const OutputInfo& monitor = outputs->front();
  auto device = create_device_on_adapter(monitor);
  if (!device) GTEST_SKIP() << "no device on the monitor's adapter: " << device.error().text();
  ASSERT_TRUE(monitor.platform && monitor.platform->output);
  auto mode = win::duplicate_output(monitor.platform->output.get(), *device);
  if (mode) GTEST_SKIP() << "this system duplicates desktops";  // a real Windows
  const std::string call = mode.error().call;
  EXPECT_TRUE(call == "IDXGIOutput5" || call == "DuplicateOutput1") << mode.error().text();

  // The capture as the share opens it ends with a clear error, never a silent capture.
  auto capture = open_screen_capture(monitor);
  ASSERT_FALSE(capture.has_value());
  EXPECT_FALSE(capture.error().text().empty());
}

TEST(CaptureEncoder, OpensOnACapturesDeviceOnly) {
  EncoderParams params;
  params.width = params.max_width = 64;
  params.height = params.max_height = 36;
  params.fps = 30;
  params.kbps = 2000;
  auto none = open_video_encoder(params, 3);
  ASSERT_FALSE(none.has_value());  // no capture: no device to encode on
  EXPECT_EQ(none.error().text(), "the video encoder is not available on this system yet");

  auto device = create_default_device();
  if (!device) GTEST_SKIP() << "no Direct3D 11 device: " << device.error().text();
  auto encoder = win::open_gpu_prep_encoder(*device, std::make_shared<win::DesktopCopy>(), 64, 36, 0, params, 3);
  if (encoder) GTEST_SKIP() << "this system has NV12 render targets and NVENC";
  // Wine has no NV12 textures; a Windows without NVIDIA's driver has no NVENC. Either way the
  // share ends with the reason instead of a capture that never encodes.
  const GpuError& error = encoder.error();
  const bool no_nv12 = error.kind == GpuError::Kind::Device && std::string(error.device.call) == "CreateTexture2D";
  EXPECT_TRUE(no_nv12 || error.kind == GpuError::Kind::Loader) << error.text();
}

}  // namespace
}  // namespace glw
