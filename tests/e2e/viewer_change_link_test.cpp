// "Change the link" as a person uses it: a viewer whose link leads to a host that never answers
// shows the no-answer page; "Change the link" brings back the connect form filled with that
// link; the link of another, real host typed over it (a quick Ctrl+A first) and Connect take
// the viewer to that host. Every key and click makes the window ask for a repaint, and every
// expose a resize of the same size (the window hidden and shown again): none of them may put
// the old link back into the form.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "e2e/viewer_on_xvfb.hpp"
#include "e2e/watched_process.hpp"
#include "proto/invite.hpp"
#include "proto/token_text.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: a loaded machine starts a sanitized viewer with software OpenGL slowly. The
// no-answer page itself comes 10 s after the viewer starts looking.
constexpr auto START_LIMIT = 60s;
constexpr auto STEP_LIMIT = 40s;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
constexpr Rgb PRIMARY_FILL{238, 184, 196};
constexpr Rgb SECONDARY_FILL{57, 57, 57};

Rgb rgb_at(const test::StoredPng& png, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * png.width + static_cast<std::size_t>(x)) * 4;
  return {png.rgba[i], png.rgba[i + 1], png.rgba[i + 2]};
}

// A page's one primary button as drawn: the box around the pixels of its fill.
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  long pixels = 0;
  int width() const { return right - left + 1; }
  int middle_x() const { return (left + right) / 2; }
  int middle_y() const { return (top + bottom) / 2; }
  bool operator==(const Box&) const = default;
};

std::optional<Box> primary_button(const test::StoredPng& png) {
  Box box{static_cast<int>(png.width), static_cast<int>(png.height), -1, -1, 0};
  for (int y = 0; y < static_cast<int>(png.height); ++y) {
    for (int x = 0; x < static_cast<int>(png.width); ++x) {
      if (rgb_at(png, x, y) != PRIMARY_FILL) continue;
      box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y),
             box.pixels + 1};
    }
  }
  // A button, not a stray pixel of an edge.
  if (box.pixels < 500) return std::nullopt;
  return box;
}

// Polls the page snapshot until its primary button is one that `wanted` accepts, drawn the same
// in two snapshots running (a page that just changed is drawn twice, the first in the old card).
std::optional<Box> settled_primary_button(const test::ViewerOnXvfb& viewer,
                                          const std::function<bool(const Box&)>& wanted) {
  std::optional<Box> last, now;
  const bool settled = test::poll_until(
      [&] {
        last = now;
        const auto shot = viewer.snapshot();
        now = shot ? primary_button(*shot) : std::nullopt;
        return now && wanted(*now) && now == last;
      },
      STEP_LIMIT);
  return settled ? now : std::nullopt;
}

// The first secondary button right of the primary one on its row: on a failure page "Try
// again" is followed by "Change the link". A point inside it, away from its label.
std::optional<std::pair<int, int>> next_secondary_button(const test::StoredPng& png, const Box& primary) {
  const int y = primary.top + 3;
  for (int x = primary.right + 1; x < static_cast<int>(png.width); ++x) {
    if (rgb_at(png, x, y) == SECONDARY_FILL) return std::pair{x + 20, primary.middle_y()};
  }
  return std::nullopt;
}

// The connect form's link field without an error line (window coordinates): its middle, and
// the band of its text.
constexpr int LINK_FIELD_X = 478, LINK_FIELD_Y = 214;
constexpr int CODE_FIELD_Y = 281;
constexpr int FIELD_LEFT = 250, FIELD_RIGHT = 710;

// The caret at the start of the empty code field: a line brighter than the hint behind it.
bool caret_in_code_field(const test::StoredPng& png) {
  for (int y = CODE_FIELD_Y - 7; y <= CODE_FIELD_Y + 7; ++y) {
    for (int x = FIELD_LEFT - 6; x < FIELD_LEFT + 6; ++x) {
      if (rgb_at(png, x, y).r >= 200) return true;
    }
  }
  return false;
}

// The right end of the text (or of the hint) in the link field; -1 when it shows none.
int link_text_end(const test::StoredPng& png) {
  int end = -1;
  for (int y = LINK_FIELD_Y - 7; y <= LINK_FIELD_Y + 7; ++y) {
    for (int x = FIELD_LEFT; x < FIELD_RIGHT; ++x) {
      if (rgb_at(png, x, y).r >= 80) end = std::max(end, x);
    }
  }
  return end;
}

std::vector<std::uint8_t> link_field_pixels(const test::StoredPng& png) {
  std::vector<std::uint8_t> band;
  for (int y = LINK_FIELD_Y - 7; y <= LINK_FIELD_Y + 7; ++y) {
    const std::size_t from = (static_cast<std::size_t>(y) * png.width + FIELD_LEFT) * 4;
    band.insert(band.end(), png.rgba.begin() + static_cast<std::ptrdiff_t>(from),
                png.rgba.begin() + static_cast<std::ptrdiff_t>(from + (FIELD_RIGHT - FIELD_LEFT) * 4));
  }
  return band;
}

// The window as the screen shows it, RGB rows; the page's background at its corner once the
// viewer has drawn it, black while the window is not mapped.
constexpr int SCREEN_PAGE_BACKGROUND = 17;
bool screen_shows_page(const test::ViewerOnXvfb& viewer) {
  const auto pixels = viewer.window_pixels();
  return pixels.size() >= 3 && pixels[0] == SCREEN_PAGE_BACKGROUND && pixels[1] == SCREEN_PAGE_BACKGROUND &&
         pixels[2] == SCREEN_PAGE_BACKGROUND;
}
bool screen_is_black(const test::ViewerOnXvfb& viewer) {
  const auto pixels = viewer.window_pixels();
  return pixels.size() >= 3 && pixels[0] == 0 && pixels[1] == 0 && pixels[2] == 0;
}

std::vector<std::string> click_at(int x, int y) {
  return {"mousemove", std::to_string(test::VIEWER_WINDOW_X + x), std::to_string(test::VIEWER_WINDOW_Y + y), "click",
          "1"};
}

void keep(const fs::path& from, const std::string& name) {
  const char* dir = std::getenv("GLW_SNAPSHOT_DIR");
  if (dir == nullptr || !fs::exists(from)) return;
  fs::create_directories(dir);
  fs::copy_file(from, fs::path(dir) / name, fs::copy_options::overwrite_existing);
}

bool logs(const std::string& text, const std::string& pattern) { return std::regex_search(text, std::regex(pattern)); }

TEST(ViewerChangeLink, ATypedLinkAfterTheNoAnswerPageTakesTheViewerToThatHost) {
  if (std::getenv("GLW_TEST_XVFB") == nullptr) {
    GTEST_SKIP() << "runs only as its own CTest entry (ctest -R viewer_change_link)";
  }
  test::TempDir dir;
  const std::string nowhere = "GLW_SIGNAL=http://127.0.0.1:9/";

  // The first link leads to a loopback port that takes datagrams and never answers.
  test::SilentPeer silent;
  ASSERT_NE(silent.port(), 0);
  ShareToken token;
  token.bytes.fill(0x3C);
  const std::string silent_address = "127.0.0.1:" + std::to_string(silent.port());
  const std::string first_link = "glw://" + silent_address + "/" + token_to_hex(token);
  fs::create_directories(dir / "viewer" / "appdata" / "glintway");
  test::write_text(dir / "viewer" / "appdata" / "glintway" / "config.ini", "lang = en\n");
  test::ViewerOnXvfb viewer(dir / "viewer", {first_link, "--windowed"}, {nowhere});
  ASSERT_TRUE(viewer.started());
  ASSERT_TRUE(viewer.wait_for_display(START_LIMIT));

  // The no-answer page.
  const std::string no_answer =
      R"(ERROR +\S+ +no answer from 127\.0\.0\.1:)" + std::to_string(silent.port()) + " within 10 s\n";
  ASSERT_TRUE(test::poll_until([&] { return logs(viewer.err(), no_answer); }, START_LIMIT)) << viewer.err();

  // The host the viewer ends up with: a small share of this entry's display, on loopback only.
  // The test ends it; its --duration is only a backstop, long enough for a slow machine's typing
  // (on two busy cores the typed link's Connect came 20 s after the host started).
  fs::create_directories(dir / "host");
  test::WatchedProcess host(dir / "host-err.txt", "/usr/bin/env",
                            {"LOCALAPPDATA=" + (dir / "host").string(),
                             "XDG_DATA_HOME=" + (dir / "host" / "xdg").string(), nowhere, GLW_PROGRAM, "--bind",
                             "127.0.0.1", "--port", "0", "--duration", "100", "--no-audio", "--fps", "5"});
  ASSERT_TRUE(host.started());

  // "Try again" is the page's primary button, "Change the link" the next one.
  const auto try_again = settled_primary_button(viewer, [](const Box& b) { return b.width() < 200; });
  ASSERT_TRUE(try_again.has_value()) << "no settled failure page";
  const auto page = viewer.snapshot();
  ASSERT_TRUE(page.has_value());
  keep(viewer.snapshot_path(), "viewer_change_link_no_answer.png");
  const auto change = next_secondary_button(*page, *try_again);
  ASSERT_TRUE(change.has_value()) << "no button right of \"Try again\"";
  const int knocks = silent.received();
  EXPECT_GT(knocks, 0);

  // "Change the link": the connect form, filled with the first link, Connect its primary button
  // (half the column wide).
  ASSERT_EQ(viewer.xdotool(click_at(change->first, change->second)), 0);
  const auto connect = settled_primary_button(viewer, [](const Box& b) { return b.width() >= 200; });
  ASSERT_TRUE(connect.has_value()) << "no connect form after \"Change the link\"\n" << viewer.err();
  const auto form = viewer.snapshot();
  ASSERT_TRUE(form.has_value());
  const int prefilled_end = link_text_end(*form);
  ASSERT_GT(prefilled_end, FIELD_LEFT + 300) << "the form is not filled with the first link";

  const auto second_link = host.wait_line("invite link: ", START_LIMIT);
  ASSERT_TRUE(second_link.has_value()) << host.err();
  const auto second = parse_invite(*second_link);
  ASSERT_TRUE(second && second->direct) << "the host's link is not a direct one";
  const std::string second_port = std::to_string(second->direct->port);

  // The first link selected with a quick Ctrl+A (its four key events in one go), then the
  // second host's link typed over it: same length, other digits.
  ASSERT_EQ(viewer.xdotool(click_at(LINK_FIELD_X, LINK_FIELD_Y)), 0);
  ASSERT_EQ(viewer.xdotool({"key", "--delay", "0", "ctrl+a"}), 0);
  ASSERT_EQ(viewer.xdotool({"type", "--delay", "1", *second_link}), 0);

  // On to the code field with Tab, as a person checking the form would: the link field loses
  // focus. Tab comes after the typed keys, so once the code field shows its caret the whole
  // link is in.
  ASSERT_EQ(viewer.xdotool({"key", "Tab"}), 0);
  std::optional<test::StoredPng> typed;
  const bool moved = test::poll_until(
      [&] {
        typed = viewer.snapshot();
        return typed && caret_in_code_field(*typed);
      },
      STEP_LIMIT);
  viewer.keep_window_picture(dir / "typed.png");
  keep(dir / "typed.png", "viewer_change_link_typed.png");
  ASSERT_TRUE(moved) << "the code field never took the focus";
  // The second link in full where the first was (same length, other glyphs), not the first
  // link with the second typed into it.
  EXPECT_NE(link_field_pixels(*typed), link_field_pixels(*form));
  EXPECT_GT(link_text_end(*typed), FIELD_LEFT + 300);
  EXPECT_LT(link_text_end(*typed), prefilled_end + 40) << "the typed link went into the first one";

  // The window hidden and shown again at the same size: X sends an expose, and the viewer
  // draws the form again as it was typed.
  ASSERT_EQ(viewer.xdotool({"search", "--name", "^glintway$", "windowunmap", "--sync"}), 0);
  ASSERT_TRUE(test::poll_until([&] { return screen_is_black(viewer); }, STEP_LIMIT)) << "the window stayed on screen";
  // Without a window manager nobody hands the shown window the keyboard again: the test does.
  ASSERT_EQ(viewer.xdotool({"search", "--name", "^glintway$", "windowmap", "--sync", "windowfocus", "--sync"}), 0);
  ASSERT_TRUE(test::poll_until([&] { return screen_shows_page(viewer); }, STEP_LIMIT))
      << "the window was not drawn again after it was shown\n" << viewer.err();
  viewer.keep_window_picture(dir / "shown_again.png");
  keep(dir / "shown_again.png", "viewer_change_link_shown_again.png");
  const auto shown_again = viewer.snapshot();
  ASSERT_TRUE(shown_again.has_value());
  EXPECT_TRUE(link_field_pixels(*shown_again) == link_field_pixels(*typed)) << "showing the window changed the link";

  // Connect: the viewer joins the second host, and the silent port hears nothing more.
  ASSERT_EQ(viewer.xdotool(click_at(connect->middle_x(), connect->middle_y())), 0);
  const std::string joined = R"( INFO  main +joined 127\.0\.0\.1:)" + second_port + ":";
  const std::string no_answer_again = no_answer + R"([\s\S]*)" + no_answer;
  std::string err;
  test::poll_until(
      [&] {
        err = viewer.err();
        return logs(err, joined) || logs(err, no_answer_again) || viewer.wait(0ms) != -1;
      },
      STEP_LIMIT);
  EXPECT_TRUE(logs(err, joined)) << "the viewer did not join the typed link's host\n" << err;
  EXPECT_EQ(silent.received(), 0) << "Connect went to the old link";

  // Esc closes the window; the host's share ends with Ctrl+C.
  EXPECT_EQ(viewer.xdotool({"key", "Escape"}), 0);
  EXPECT_EQ(viewer.wait(STEP_LIMIT), 0) << viewer.err();
  EXPECT_EQ(host.interrupt_and_wait(STEP_LIMIT), 0) << host.err();
}

}  // namespace
}  // namespace glw
