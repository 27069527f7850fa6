#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/dxbc_checksum.hpp"
#if defined(_WIN32)
#include "platform/win/gui_shaders.hpp"
#endif

namespace glw {
namespace {

TEST(Dxbc, RefusesWhatIsNotAContainer) {
  std::vector<std::uint8_t> blob(64, 0);
  EXPECT_FALSE(dxbc_valid(blob));  // no magic
  std::memcpy(blob.data(), "DXBC", 4);
  EXPECT_FALSE(dxbc_valid(blob));  // size field 0
  blob[24] = 64;
  EXPECT_FALSE(dxbc_valid(blob));  // checksum 0
  const auto sum = dxbc_checksum(blob);
  std::memcpy(blob.data() + 4, sum.data(), 16);
  EXPECT_TRUE(dxbc_valid(blob));   // little-endian words, as the checksum is stored
  EXPECT_FALSE(dxbc_valid(std::span(blob).first(31)));
}

#if defined(_WIN32)
TEST(Dxbc, BuiltInGuiShadersAreValidContainers) {
  for (auto blob : {win::gui_vertex_shader(), win::gui_pixel_shader()}) {
    ASSERT_GE(blob.size(), 32u);
    EXPECT_EQ(std::memcmp(blob.data(), "DXBC", 4), 0);
    EXPECT_TRUE(dxbc_valid(blob));
    // One changed byte past the header breaks the checksum.
    std::vector<std::uint8_t> changed(blob.begin(), blob.end());
    changed[40] ^= 0x01;
    EXPECT_FALSE(dxbc_valid(changed));
  }
  EXPECT_NE(win::gui_shader_source().find("ps_main"), std::string_view::npos);
}
#endif

}  // namespace
}  // namespace glw
