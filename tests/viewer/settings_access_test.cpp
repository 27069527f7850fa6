// The viewer's volume saved into config.ini: over what the file holds, and never over a file
// that could not be read.
#include "viewer/settings_access.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

class ViewerSettingsFile : public testing::Test {
 public:
  void SetUp() override {
    test::set_env("LOCALAPPDATA", dir_.path().string());
    std::filesystem::create_directories(dir_ / "glintway");
  }
  void TearDown() override { test::unset_env("LOCALAPPDATA"); }
  std::filesystem::path file() const { return dir_ / "glintway" / "config.ini"; }
  static void save_volume(std::uint8_t volume) {
    save_changed_setting(config_file_access(), "the volume", [&](Settings& s) { s.volume = volume; });
  }

 private:
  test::TempDir dir_;
};

// A file the settings loader refuses loads as the defaults; saving would write those over it.
TEST_F(ViewerSettingsFile, AFileThatCannotBeReadStaysAsItIs) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"over-long", "fps_cap = 60\n" + std::string(std::size_t{1} << 20, '#') + "\n"},
      {"not UTF-8", "fps_cap = 60\naudio_exclude = \xFF\n"},
  };
  for (const auto& c : cases) {
    test::write_text(file(), c.text);
    test::LogCapture log;
    save_volume(40);
    EXPECT_TRUE(test::read_text(file()) == c.text) << c.name;
    EXPECT_EQ(log.count(LogLevel::Warn, "saving the volume: reading "), 1u) << c.name;
  }
}

TEST_F(ViewerSettingsFile, AReadableFileKeepsItsOtherValues) {
  test::write_text(file(), "fps_cap = 60\nport = 50000\nmax_bitrate_kbps = 20000\n");
  save_volume(40);
  Settings want;
  want.fps_cap = 60;
  want.port = 50000;
  want.max_bitrate_kbps = 20000;
  want.volume = 40;
  EXPECT_EQ(load_settings().settings, want);

  // Without a file the volume is saved over the defaults.
  std::filesystem::remove(file());
  save_volume(30);
  Settings fresh;
  fresh.volume = 30;
  const LoadedSettings loaded = load_settings();
  EXPECT_EQ(loaded.settings, fresh);
  EXPECT_TRUE(loaded.warnings.empty());
}

}  // namespace
}  // namespace glw
