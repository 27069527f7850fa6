// Windows: Direct3D 11 and DXGI on a real display (Wine + Xvfb in the test run).
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>

#include "platform/display_config.hpp"
#include "platform/win/d3d_device.hpp"

namespace glw {
namespace {

class D3d : public ::testing::Test {
 protected:
  // Wine needs an X display. When DISPLAY is unset or empty, every test using this fixture is
  // skipped instead of failing.
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display for Wine (run under xvfb-run)";
  }
};

TEST_F(D3d, EnumerationListsTheDisplay) {
  auto outputs = enumerate_outputs();
  ASSERT_TRUE(outputs.has_value()) << outputs.error().text();
  ASSERT_FALSE(outputs->empty());
  const OutputInfo& first = outputs->front();
  EXPECT_EQ(first.index, 0u);
  // rfind with position 0 can only match at the start of the string, so this is a starts-with test
  // on the GDI name.
  EXPECT_EQ(first.gdi_name.rfind("\\\\.\\DISPLAY", 0), 0u) << first.gdi_name;
  EXPECT_FALSE(first.adapter_description.empty());
  EXPECT_GT(first.rect.right, first.rect.left);
  EXPECT_EQ(first.rect.left, 0);
  EXPECT_EQ(first.rect.top, 0);
  EXPECT_FALSE(first.hdr);  // an X screen is never HDR10
  ASSERT_TRUE(first.platform);
  EXPECT_TRUE(first.platform->adapter);
  EXPECT_TRUE(first.platform->output);
}

TEST_F(D3d, MonitorThreeDoesNotExist) {
  auto outputs = enumerate_outputs();
  ASSERT_TRUE(outputs.has_value());
  auto chosen = select_output(3);
  ASSERT_FALSE(chosen.has_value());
  // The count in the message comes from its own enumeration. The check below pins that count to 1
  // under Xvfb.
  EXPECT_EQ(chosen.error().text(), "monitor 3 does not exist; found " + std::to_string(outputs->size()));
  EXPECT_EQ(outputs->size(), 1u);  // one Xvfb screen
}

TEST_F(D3d, DevicesOpenOnMonitorZerosAdapterAndByDefault) {
  auto monitor = select_output(0);
  ASSERT_TRUE(monitor.has_value()) << monitor.error().text();
  auto device = create_device_on_adapter(*monitor);
  ASSERT_TRUE(device.has_value()) << device.error().text();
  // Opening the device on monitor 0's adapter must reach at least feature level 11_0.
  EXPECT_GE(device->device->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_0);
  auto plain = create_default_device();
  ASSERT_TRUE(plain.has_value()) << plain.error().text();
}

TEST_F(D3d, PlaneTexturesRoundTripWithTightRows) {
  auto monitor = select_output(0);
  ASSERT_TRUE(monitor.has_value());
  auto device = create_device_on_adapter(*monitor);
  ASSERT_TRUE(device.has_value());
  for (const bool two_channel : {false, true}) {
    // Rows of 37 or 74 bytes fall short of the driver's row pitch, so the read-back has to drop
    // the padding for the bytes to compare equal.
    const std::uint32_t w = 37, h = 5;  // odd width: the driver's row pitch is wider
    const std::uint32_t bpp = two_channel ? 2 : 1;
    auto texture = create_plane_texture(*device, w, h, two_channel);
    ASSERT_TRUE(texture.has_value()) << texture.error().text();
    D3D11_TEXTURE2D_DESC desc{};
    (*texture)->GetDesc(&desc);
    EXPECT_EQ(desc.Format, two_channel ? DXGI_FORMAT_R8G8_UNORM : DXGI_FORMAT_R8_UNORM);
    EXPECT_EQ(desc.BindFlags, static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE));

    std::vector<std::uint8_t> pixels(std::size_t{w} * h * bpp);
    // The values wrap past 255 in the 370-byte two-channel case, which is harmless because only
    // equality is checked.
    std::iota(pixels.begin(), pixels.end(), std::uint8_t{3});
    // The source pitch w × bpp is tight, so any gap in the read-back result would come from the
    // texture, not from the upload.
    device->context->UpdateSubresource(texture->get(), 0, nullptr, pixels.data(), w * bpp, 0);
    auto back = read_back_texture(*device, texture->get());
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(back->bytes_per_pixel, bpp);
    EXPECT_EQ(back->width, w);
    EXPECT_EQ(back->height, h);
    EXPECT_EQ(back->bytes, pixels);
  }
}

TEST_F(D3d, FullHdChromaReadBackIsTight) {
  auto device = create_default_device();
  ASSERT_TRUE(device.has_value());
  auto texture = create_plane_texture(*device, 1920, 1080, true);
  ASSERT_TRUE(texture.has_value());
  auto back = read_back_texture(*device, texture->get());
  ASSERT_TRUE(back.has_value()) << back.error().text();
  // Tight size: 1920 × 1080 × 2 bytes per pixel = 4,147,200, with no row padding.
  EXPECT_EQ(back->bytes.size(), 4'147'200u);
  EXPECT_EQ(back->bytes_per_pixel, 2u);
}

TEST_F(D3d, WideFormatsAreRefused) {
  auto device = create_default_device();
  ASSERT_TRUE(device.has_value());
  // A 16-bit float four-channel texture is created without trouble; it is only the read-back that
  // refuses it.
  auto texture = create_texture_2d(*device, 4, 4, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_SHADER_RESOURCE);
  ASSERT_TRUE(texture.has_value()) << texture.error().text();
  auto back = read_back_texture(*device, texture->get());
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().kind, DeviceError::Kind::Com);
  EXPECT_EQ(static_cast<std::uint32_t>(back.error().error.code), 0x887A0004u);  // DXGI_ERROR_UNSUPPORTED
}

TEST_F(D3d, FailedCallsCarryTheCallAndHresult) {
  auto device = create_default_device();
  ASSERT_TRUE(device.has_value());
  // The error text starts with the failing call's name and carries its HRESULT as eight hex digits
  // in parentheses.
  auto texture = create_plane_texture(*device, 0, 0, false);  // a 0 x 0 texture is invalid
  ASSERT_FALSE(texture.has_value());
  EXPECT_EQ(texture.error().text().rfind("CreateTexture2D: ", 0), 0u) << texture.error().text();
  EXPECT_NE(texture.error().text().find("(0x80070057)"), std::string::npos) << texture.error().text();
}

TEST_F(D3d, DisplayQueriesAnswerOrFallBackQuietly) {
  // With no monitor given, select_output picks a default output.
  auto monitor = select_output(std::nullopt);
  ASSERT_TRUE(monitor.has_value());
  // Wine answers some of these and not others; either way nothing fails loudly.
  if (auto size = native_mode_size(monitor->gdi_name)) {
    EXPECT_GT(size->width, 0u);
    EXPECT_GT(size->height, 0u);
  }
  if (auto level = query_sdr_white_level(monitor->gdi_name)) {
    EXPECT_GT(*level, 0.0f);
  }
}

// Runs in its own prefix where Wine's Direct3D reports an AMD adapter (vendor 0x1002).
TEST_F(D3d, VendorOverrideGivesNotNvidia) {
  const char* expected = std::getenv("GLW_TEST_EXPECT_VENDOR");
  if (expected == nullptr) GTEST_SKIP() << "runs in the vendor-override prefix only";
  auto monitor = select_output(0);
  ASSERT_TRUE(monitor.has_value()) << monitor.error().text();
  // Base 0 lets strtoul accept the hex form, such as "0x1002", from the environment.
  EXPECT_EQ(monitor->vendor_id, std::strtoul(expected, nullptr, 0));
  auto check = require_nvidia(*monitor);
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error().kind, DeviceError::Kind::NotNvidia);
  // The refusal names the adapter's description and shows the vendor id in hex.
  EXPECT_EQ(check.error().text(), "monitor 0 is driven by " + monitor->adapter_description +
                                      " (vendor 0x1002), not an NVIDIA GPU");
}

}  // namespace
}  // namespace glw
