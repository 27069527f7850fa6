/*
 * Tests how a monitor is picked from enumerated outputs and the check that an NVIDIA adapter
 * drives it. It also covers which read-back formats have a fixed pixel size and the
 * display-configuration helpers: GDI name matching, rotation-aware mode sizes, SDR white level
 * scaling and lookups of unknown monitors.
 */
#include <gtest/gtest.h>

#include "platform/display_config.hpp"
#include "platform/outputs.hpp"
#include "platform/detail/read_back_format.hpp"
#include "platform/read_back.hpp"

namespace glw {
namespace {

// The GDI name counts from 1 while `index` counts from 0, so index 0 becomes DISPLAY1; the vendor
// defaults to NVIDIA.
OutputInfo output(std::size_t index, DesktopRect rect, std::uint32_t vendor = NVIDIA_VENDOR_ID) {
  OutputInfo o;
  o.gdi_name = "\\\\.\\DISPLAY" + std::to_string(index + 1);
  o.adapter_description = "Adapter " + std::to_string(index);
  o.index = index;
  o.rect = rect;
  o.vendor_id = vendor;
  return o;
}

std::vector<OutputInfo> two_monitors() {
  // The primary monitor (origin 0,0) is the second in enumeration order.
  return {output(0, {-1920, 0, 0, 1080}), output(1, {0, 0, 2560, 1440})};
}

// The primary is the output whose rect starts at 0,0; it keeps its enumeration index 1 instead of
// being renumbered.
TEST(SelectOutput, WithoutIndexThePrimaryKeepsItsNumber) {
  auto chosen = select_from(two_monitors(), std::nullopt);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->index, 1u);
  EXPECT_EQ(chosen->rect, (DesktopRect{0, 0, 2560, 1440}));
}

// Neither rect starts at the origin, so the first output in order is chosen.
TEST(SelectOutput, WithoutPrimaryTheFirstIsTaken) {
  auto chosen = select_from({output(0, {10, 0, 100, 100}), output(1, {100, 0, 200, 100})}, std::nullopt);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->index, 0u);
}

TEST(SelectOutput, RequestedIndexOrNoSuchMonitor) {
  struct Case {
    std::vector<OutputInfo> outputs;
    std::optional<std::size_t> monitor;
    const char* error;  // nullptr: found
  };
  // Indices are 0-based, so 2 is already past two monitors. Asking for none on an empty list
  // reports monitor 0.
  const Case cases[] = {
      {two_monitors(), 0, nullptr},
      {two_monitors(), 3, "monitor 3 does not exist; found 2"},
      {two_monitors(), 2, "monitor 2 does not exist; found 2"},
      {{}, std::nullopt, "monitor 0 does not exist; found 0"},  // only software adapters
  };
  for (const Case& c : cases) {
    auto chosen = select_from(c.outputs, c.monitor);
    if (c.error == nullptr) {
      ASSERT_TRUE(chosen.has_value());
      // `*c.monitor` is only read for found cases, all of which give an index.
      EXPECT_EQ(chosen->index, *c.monitor);
    } else {
      ASSERT_FALSE(chosen.has_value());
      EXPECT_EQ(chosen.error().kind, DeviceError::Kind::NoSuchMonitor);
      EXPECT_EQ(chosen.error().text(), c.error);
    }
  }
}

TEST(SelectOutput, OnlyNvidiaAdaptersPass) {
  EXPECT_TRUE(require_nvidia(output(0, {})).has_value());
  auto amd = output(1, {}, 0x1002);
  amd.adapter_description = "AMD Radeon RX 6600";
  // The message names the index, the adapter and its vendor in hex.
  auto r = require_nvidia(amd);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "monitor 1 is driven by AMD Radeon RX 6600 (vendor 0x1002), not an NVIDIA GPU");
}

// Formats of 1, 2 or 4 bytes per pixel are accepted; an 8-byte float format, a block-compressed
// one and planar NV12 give no size.
TEST(ReadBackFormat, OnlyFormatsWithOneTwoOrFourBytesPerPixel) {
  EXPECT_EQ(read_back_bytes_per_pixel(61), 1u);  // R8_UNORM
  EXPECT_EQ(read_back_bytes_per_pixel(49), 2u);  // R8G8_UNORM
  EXPECT_EQ(read_back_bytes_per_pixel(87), 4u);  // B8G8R8A8_UNORM
  EXPECT_EQ(read_back_bytes_per_pixel(28), 4u);  // R8G8B8A8_UNORM
  EXPECT_EQ(read_back_bytes_per_pixel(10), std::nullopt);  // R16G16B16A16_FLOAT
  EXPECT_EQ(read_back_bytes_per_pixel(71), std::nullopt);  // BC1_UNORM
  EXPECT_EQ(read_back_bytes_per_pixel(103), std::nullopt);  // NV12
}

TEST(DisplayConfig, GdiNamesMatchIgnoringAsciiCase) {
  EXPECT_TRUE(gdi_names_match("\\\\.\\DISPLAY1", "\\\\.\\display1"));
  // DISPLAY1 must not match DISPLAY10, so the comparison covers the whole name, not a prefix.
  EXPECT_FALSE(gdi_names_match("\\\\.\\DISPLAY1", "\\\\.\\DISPLAY10"));
  EXPECT_FALSE(gdi_names_match("\\\\.\\DISPLAY1", "\\\\.\\DISPLAY2"));
  EXPECT_FALSE(gdi_names_match("É", "é"));  // only ASCII letters fold
}

// A 90 or 270 degree rotation swaps width and height; a zero dimension gives no size.
TEST(DisplayConfig, PortraitRotationsSwapThePreferredSize) {
  EXPECT_EQ(oriented_mode_size(2560, 1440, Rotation::Rotate90), (ModeSize{1440, 2560}));
  EXPECT_EQ(oriented_mode_size(2560, 1440, Rotation::Rotate270), (ModeSize{1440, 2560}));
  EXPECT_EQ(oriented_mode_size(2560, 1440, Rotation::Rotate180), (ModeSize{2560, 1440}));
  EXPECT_EQ(oriented_mode_size(2560, 1440, Rotation::Identity), (ModeSize{2560, 1440}));
  EXPECT_EQ(oriented_mode_size(0, 1440, Rotation::Identity), std::nullopt);
  EXPECT_EQ(oriented_mode_size(2560, 0, Rotation::Rotate90), std::nullopt);
}

// The raw value is divided by 1000: 2500 gives 2.5. Zero means no level, and anything above 65535
// is clamped to 65.535.
TEST(DisplayConfig, WhiteLevelIsThousandthsSaturating) {
  EXPECT_EQ(sdr_white_level_from_raw(2500), 2.5f);
  EXPECT_EQ(sdr_white_level_from_raw(1000), 1.0f);
  EXPECT_EQ(sdr_white_level_from_raw(0), std::nullopt);
  EXPECT_EQ(sdr_white_level_from_raw(65535), 65.535f);
  EXPECT_EQ(sdr_white_level_from_raw(65536), 65.535f);
  EXPECT_EQ(sdr_white_level_from_raw(0xFFFFFFFFu), 65.535f);
}

// An unknown GDI name yields an empty result from each query rather than an error.
TEST(DisplayConfig, UnknownMonitorGivesNoAnswer) {
  EXPECT_EQ(find_display_path("\\\\.\\NO_SUCH_DISPLAY"), std::nullopt);
  EXPECT_EQ(native_mode_size("\\\\.\\NO_SUCH_DISPLAY"), std::nullopt);
  EXPECT_EQ(query_sdr_white_level("\\\\.\\NO_SUCH_DISPLAY"), std::nullopt);
}

}  // namespace
}  // namespace glw
