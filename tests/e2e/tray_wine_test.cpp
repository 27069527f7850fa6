// The Windows tray app under Wine + Xvfb: messages posted to its tray window open the panel
// (dark when AppsUseLightTheme is 0) and the settings window, seen in their snapshots.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <thread>

#include "support/child_process.hpp"
#include "support/stored_png.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

namespace fs = std::filesystem;

// Posted to the tray window: the first, with WM_CONTEXTMENU as lParam and a screen point in
// wParam, opens the panel; the second opens the settings window.
constexpr UINT WM_TRAY_CALLBACK_MSG = 0x8001;
constexpr UINT WM_SHOW_INSTANCE_MSG = 0x8003;
constexpr const wchar_t* PERSONALIZE = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

struct Pixel {
  std::uint8_t r, g, b;
};
// The RGB of one pixel of a stored PNG, whose rows are RGBA. It returns nothing while the file
// cannot be read (not written yet) or the point is outside it. For example, (2, 2) in a 260-wide
// image starts at byte (2·260 + 2)·4 = 2088.
std::optional<Pixel> pixel(const fs::path& png, std::uint32_t x, std::uint32_t y) {
  const auto stored = test::read_stored_png(png);
  if (!stored || x >= stored->width || y >= stored->height) return std::nullopt;
  const std::size_t i = (std::size_t{y} * stored->width + x) * 4;
  return Pixel{stored->rgba[i], stored->rgba[i + 1], stored->rgba[i + 2]};
}

TEST(TrayUnderWine, PostedMessagesOpenTheDarkPanelAndTheSettings) {
  test::TempDir dir;
  const fs::path snaps = dir / "snapshots";
  fs::create_directories(snaps);
  test::set_env("LOCALAPPDATA", dir.path().string());
  test::set_env("GLW_SNAPSHOT_DIR", snaps.string());
  // AppsUseLightTheme set to 0 asks the app for its dark theme.
  DWORD dark = 0;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, PERSONALIZE, L"AppsUseLightTheme", REG_DWORD, &dark, sizeof dark), ERROR_SUCCESS);

  enum class Step { FindTray, Panel, Settings, Done } step = Step::FindTray;
  HWND tray = nullptr;
  std::optional<Pixel> panel_bg, settings_bg;
  const auto started = std::chrono::steady_clock::now();
  // Each call of the callback advances at most one step. A step waits for the previous one's
  // snapshot before posting the next message.
  const auto result = test::run_child(GLW_PROGRAM, {}, [&](long pid) {
    // After 60 s the child is ended whatever the step, so a missing window or snapshot fails the
    // assertions below instead of hanging the test.
    const bool late = std::chrono::steady_clock::now() - started > std::chrono::seconds(60);
    if (step == Step::FindTray) {
      tray = FindWindowW(L"glintway_tray", L"glintway_tray");
      if (tray != nullptr) {
        // MAKEWPARAM puts 1264 in the low word and 704 in the high word, as the x and y of the
        // click.
        PostMessageW(tray, WM_TRAY_CALLBACK_MSG, MAKEWPARAM(1264, 704), WM_CONTEXTMENU);
        step = Step::Panel;
      }
    } else if (step == Step::Panel) {
      if ((panel_bg = pixel(snaps / "tray_panel.png", 2, 2))) {
        PostMessageW(tray, WM_SHOW_INSTANCE_MSG, 0, 0);
        step = Step::Settings;
      }
    } else if (step == Step::Settings) {
      if ((settings_bg = pixel(snaps / "settings.png", 3, 3))) step = Step::Done;
    }
    if (step == Step::Done || late) {
      if (HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(p, 0);
        CloseHandle(p);
      }
    }
  });
  // The value is removed before any ASSERT can return early, so a failing run does not leave the
  // user's theme dark.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, PERSONALIZE, L"AppsUseLightTheme");
  ASSERT_TRUE(panel_bg.has_value()) << "no panel snapshot; stderr: " << result.err;
  EXPECT_EQ(panel_bg->r, 0x22);
  EXPECT_EQ(panel_bg->g, 0x22);
  EXPECT_EQ(panel_bg->b, 0x22);
  ASSERT_TRUE(settings_bg.has_value()) << "no settings snapshot; stderr: " << result.err;
  EXPECT_EQ(settings_bg->r, 0x11);
  EXPECT_EQ(settings_bg->b, 0x11);
  // The ASSERTs above already read both files, so dereferencing these is sound.
  const auto panel = test::read_stored_png(snaps / "tray_panel.png");
  const auto settings = test::read_stored_png(snaps / "settings.png");
  EXPECT_EQ(panel->width, 260u);
  EXPECT_EQ(panel->height, 174u);
  EXPECT_EQ(settings->width, 560u);
  EXPECT_EQ(settings->height, 680u);
  // Kept for a person to look at.
  if (const char* keep = std::getenv("GLW_TRAY_WINE_KEEP")) {
    fs::create_directories(keep);
    fs::copy_file(snaps / "tray_panel.png", fs::path(keep) / "wine-panel-dark.png", fs::copy_options::overwrite_existing);
    fs::copy_file(snaps / "settings.png", fs::path(keep) / "wine-settings-dark.png", fs::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace glw
#endif
