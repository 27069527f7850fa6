// The settings window's choices, labels and the texts it saves or shows.
#include <gtest/gtest.h>

#include "app/process_flags.hpp"
#include "support/test_env.hpp"
#include "tray/settings_apply.hpp"
#include "tray/settings_model.hpp"

namespace glw {
namespace {

// Sets the UI language to English for the texts below and leaves it that way; it restores nothing.
struct English {
  English() { UI_LANGUAGE.store(UI_ENGLISH); }
};

TEST(SettingsChoices, CurrentValueJoinsInOrder) {
  English en;
  // A current value not among the fixed choices is inserted in order, so 75 makes seven entries,
  // while 144, already listed, leaves six.
  EXPECT_EQ(fps_choices(75), (std::vector<std::uint32_t>{30, 60, 75, 90, 120, 144, 240}));
  EXPECT_EQ(fps_choices(144), (std::vector<std::uint32_t>{30, 60, 90, 120, 144, 240}));
  EXPECT_EQ(fec_choices(15), (std::vector<std::uint8_t>{0, 5, 10, 15, 20, 30, 50}));
  const auto rates = bitrate_choices(12'500);
  ASSERT_EQ(rates.size(), 8u);
  // The first bitrate choice is nullopt, the automatic setting; 12'500 is slotted after 10'000,
  // giving eight entries against seven when there is no current cap.
  EXPECT_EQ(rates[0], std::nullopt);
  EXPECT_EQ(rates[1], 10'000u);
  EXPECT_EQ(rates[2], 12'500u);
  EXPECT_EQ(bitrate_choices(std::nullopt).size(), 7u);
}

TEST(SettingsChoices, ItemTexts) {
  English en;
  // 12'500 kbps is shown as a whole 12 Mbps.
  EXPECT_EQ(bitrate_choice_text(12'500), "12 Mbps");
  EXPECT_EQ(bitrate_choice_text(std::nullopt), "Automatic, by resolution");
  EXPECT_EQ(fps_text(75), "75 fps");
  EXPECT_EQ(fec_text(0), "Off");
  EXPECT_EQ(fec_text(20), "20% extra");
  UI_LANGUAGE.store(UI_CHINESE);
  // The same labels read in Chinese as soon as the language byte changes, with nothing reloaded.
  EXPECT_EQ(fps_text(60), "60 帧/秒");
  EXPECT_EQ(fec_text(0), "关闭");
  UI_LANGUAGE.store(UI_ENGLISH);
}

// Builds an output from its left, top, right and bottom edges plus the adapter name that the
// labels show.
OutputInfo output(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b, std::string adapter) {
  OutputInfo o;
  o.rect = {l, t, r, b};
  o.adapter_description = std::move(adapter);
  return o;
}

TEST(SettingsMonitors, LabelsAndThePastTheListIndex) {
  English en;
  // The second monitor has right equal to left and bottom below top, and it shows as 0×0; the
  // predicate marks the Intel output as not capturable.
  const auto rows = monitor_rows({output(0, 0, 1920, 1080, "NVIDIA GeForce RTX 4070"), output(1920, 0, 1920, -5, "Intel")},
                                 [](const OutputInfo& o) { return o.adapter_description != "Intel"; });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(monitor_closed_label(rows, 0), "Monitor 1 · 1920×1080");
  EXPECT_EQ(monitor_item_label(rows, 0), "Monitor 1 · 1920×1080 · NVIDIA GeForce RTX 4070");
  EXPECT_TRUE(rows[0].can_capture);
  EXPECT_EQ(monitor_item_label(rows, 1), "Monitor 2 · 0×0 · Intel");
  EXPECT_FALSE(rows[1].can_capture);
  EXPECT_EQ(monitor_closed_label(rows, 1), "Monitor 2 · 0×0");
  // An index past the rows still gets a one-based number with no size, even when there are no rows
  // at all.
  EXPECT_EQ(monitor_closed_label(rows, 2), "Monitor 3");
  EXPECT_EQ(monitor_closed_label({}, 0), "Monitor 1");
}

TEST(SettingsDirectLinks, TailscaleOrPublic) {
  English en;
  const struct {
    const char* address;
    const char* label;
  } cases[] = {
      {"100.100.1.2", "Tailscale"},
      {"100.64.0.1", "Tailscale"},
      {"100.127.255.255", "Tailscale"},
      {"100.128.0.1", "Public address (needs a forwarded port)"},
      {"100.63.255.255", "Public address (needs a forwarded port)"},
      {"203.0.113.7", "Public address (needs a forwarded port)"},
      {"fd7a:115c:a1e0::1", "Tailscale"},
      {"fd7a:115c:a1e1::1", "Public address (needs a forwarded port)"},
      {"2001:db8::1", "Public address (needs a forwarded port)"},
  };
  for (const auto& c : cases) {
    const auto ip = parse_ip_addr(c.address);
    ASSERT_TRUE(ip.has_value()) << c.address;
    EXPECT_EQ(direct_link_label(*ip), c.label) << c.address;
  }
}

TEST(SettingsExclude, SavedAsTheFileWillHoldIt) {
  const struct {
    const char* text;
    std::optional<std::string> saved;
  } cases[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\t \r\n", std::nullopt},
      {"Discord.exe", "Discord.exe"},
      {"  Discord.exe  ", "Discord.exe"},
      {"x\r\nfps_cap = 5", "xfps_cap = 5"},
      {"a\x7F" "b", "ab"},
      {"\xE3\x80\x80" "Zoom.exe\xE3\x80\x80", "Zoom.exe"},  // ideographic spaces
  };
  // Blank text saves as nullopt. Whitespace at the ends, ideographic spaces included, is trimmed,
  // and CR, LF and DEL inside are dropped, so a pasted line break cannot add a line such as
  // fps_cap = 5 to the file.
  for (const auto& c : cases) EXPECT_EQ(exclude_setting(c.text), c.saved) << c.text;
}

TEST(SettingsViewerNames, InvalidUtf8ReplacedControlsDropped) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"alice", "alice"},
      {"bo\nb\t", "bob"},
      {"\xC3\xA9l\xC3\xA8ve", "\xC3\xA9l\xC3\xA8ve"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"a\xE4\xB8", "a\xEF\xBF\xBD"},              // cut short
      {"\xC0\xAF", "\xEF\xBF\xBD"},                // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD"},            // a surrogate
      {"x\xC2\x85y", "xy"},                        // C1 control
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
  };
  // Bad bytes and truncated, overlong and surrogate sequences each become one U+FFFD (EF BF BD),
  // while controls such as tab, newline and U+0085 are removed outright.
  for (const auto& c : cases) EXPECT_EQ(displayable_name(c.in), c.out);
}

// The viewer saves its volume and bitrate cap while the settings window is open; Apply then
// writes what the window edited over the file as it is, and nothing else.
TEST(SettingsApply, KeepsWhatAnotherProcessSavedAfterTheWindowOpened) {
  test::TempDir dir;
  // Points the settings file at the temporary folder, as LOCALAPPDATA/glintway/config.ini.
  test::set_env("LOCALAPPDATA", dir.path().string());
  std::filesystem::create_directories(dir / "glintway");
  test::write_text(dir / "glintway" / "config.ini", "fps_cap = 60\nport = 50000\n");
  const Settings opened = load_settings().settings;
  Settings edited = opened;
  edited.fec_percent = 20;
  edited.audio_exclude = "Discord.exe";
  // Another process rewrites the file after the window has read it, changing fps_cap and adding a
  // bitrate cap and a volume.
  test::write_text(dir / "glintway" / "config.ini", "fps_cap = 90\nport = 50000\nmax_bitrate_kbps = 20000\nvolume = 40\n");

  // Takes the reread and save steps as functions. Only fields where edited differs from opened are
  // laid over the reread file, so the file's fps_cap of 90 wins over the 60 the window opened with
  // and never changed.
  const auto saved = save_edited_settings(opened, edited, reread_settings, save_settings);
  ASSERT_TRUE(saved.has_value());
  Settings want;
  want.fps_cap = 90;
  want.port = 50000;
  want.max_bitrate_kbps = 20000;
  want.volume = 40;
  want.fec_percent = 20;
  want.audio_exclude = "Discord.exe";
  EXPECT_EQ(*saved, want);
  EXPECT_EQ(load_settings().settings, want);

  // An edit back to the value the window opened with is no edit: the file's value stays.
  test::write_text(dir / "glintway" / "config.ini", "fec_percent = 30\n");
  Settings back = want;
  const auto again = save_edited_settings(want, back, reread_settings, save_settings);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->fec_percent, 30);
  test::unset_env("LOCALAPPDATA");
}

TEST(SettingsApply, WithoutAReadableFileTheOpenedCopyIsTheBase) {
  test::TempDir dir;
  test::set_env("LOCALAPPDATA", dir.path().string());
  EXPECT_EQ(reread_settings(), std::nullopt);  // no file
  std::filesystem::create_directories(dir / "glintway" / "config.ini");
  EXPECT_EQ(reread_settings(), std::nullopt);  // a folder in its place
  test::unset_env("LOCALAPPDATA");
  // With LOCALAPPDATA unset there is no path at all, which also gives nullopt; the save below runs
  // in that state.
  EXPECT_EQ(reread_settings(), std::nullopt);

  Settings opened;
  opened.volume = 40;
  Settings edited = opened;
  edited.fps_cap = 60;
  Settings written;
  // The injected saver records what it was given and then fails. With nothing reread, the opened
  // copy plus the edit is exactly edited, and the saver's error text comes back unchanged.
  const auto saved = save_edited_settings(opened, edited, reread_settings, [&](const Settings& s) -> IoResult<void> {
    written = s;
    return std::unexpected(IoError::other("disk full"));
  });
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().text, "disk full");
  EXPECT_EQ(written, edited);
}

}  // namespace
}  // namespace glw
