// Linux: the RandR stand-in against a real X server (Xvfb in the test run).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/display_config.hpp"
#include "platform/outputs.hpp"

namespace glw {
namespace {

class RandR : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display (run under xvfb-run)";
    // An X server resets when its last client leaves and refuses connections meanwhile;
    // holding one open keeps Xvfb steady between the queries' own connections.
    keep_alive_ = xcb_connect(nullptr, nullptr);
  }
  void TearDown() override {
    if (keep_alive_ != nullptr) xcb_disconnect(keep_alive_);
  }

 private:
  xcb_connection_t* keep_alive_ = nullptr;
};

TEST_F(RandR, ListsTheScreensOutputsInOrder) {
  auto outputs = enumerate_outputs();
  ASSERT_TRUE(outputs.has_value()) << outputs.error().text();
  ASSERT_FALSE(outputs->empty());
  for (std::size_t i = 0; i < outputs->size(); ++i) {
    const OutputInfo& o = (*outputs)[i];
    EXPECT_EQ(o.index, i);
    EXPECT_FALSE(o.gdi_name.empty());
    EXPECT_GT(o.rect.right, o.rect.left);
    EXPECT_GT(o.rect.bottom, o.rect.top);
    EXPECT_FALSE(o.hdr);
  }
}

TEST_F(RandR, MonitorChoiceAndQueries) {
  auto outputs = enumerate_outputs();
  ASSERT_TRUE(outputs.has_value());
  auto missing = select_output(3);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "monitor 3 does not exist; found " + std::to_string(outputs->size()));

  auto primary = select_output(std::nullopt);
  ASSERT_TRUE(primary.has_value()) << primary.error().text();
  const OutputInfo& first = outputs->front();
  std::string shouted = first.gdi_name;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(find_display_path(shouted).has_value());
  EXPECT_EQ(query_sdr_white_level(first.gdi_name), std::nullopt);
  if (auto size = native_mode_size(first.gdi_name)) {
    EXPECT_GT(size->width, 0u);
    EXPECT_GT(size->height, 0u);
  }
}

}  // namespace
}  // namespace glw
