// Real program windows on SDL under Xvfb (1280x720, no window manager): placement per kind,
// full screen, input from xdotool and the clipboard against xclip.
#include <gtest/gtest.h>
// After GoogleTest: X11's headers define None and Bool.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#undef None
#undef Bool

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <variant>

#include "platform/clipboard.hpp"
#include "platform/gui_surface.hpp"
#include "platform/linux/sdl_video.hpp"
#include "support/blocking_fifo.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"
#include "ui/app_window.hpp"

namespace glw {
namespace {

unsigned long x_window(AppWindow& window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(static_cast<SDL_Window*>(window.native().handle), &info) != SDL_TRUE) return 0;
  return info.info.x11.window;
}

struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
  bool viewable = false;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << " at (" << g.x << "," << g.y << ")" << (g.viewable ? " viewable" : "");
}

Geometry xwininfo(unsigned long id) {
  const test::ChildResult r = test::run_child("/usr/bin/xwininfo", {"-id", std::to_string(id)});
  Geometry g;
  auto field = [&](const char* name) {
    std::smatch m;
    const std::regex re(std::string(name) + R"(:\s+(-?\d+))");
    return std::regex_search(r.out, m, re) ? std::stoi(m[1]) : -1;
  };
  g.x = field("Absolute upper-left X");
  g.y = field("Absolute upper-left Y");
  g.width = field("Width");
  g.height = field("Height");
  g.viewable = r.out.find("IsViewable") != std::string::npos;
  return g;
}

// Pumps until the condition holds; X round trips are not instant, so give it a bounded number of turns.
bool pump_until(const std::function<bool()>& done) {
  for (int turn = 0; turn < 200; ++turn) {
    pump_window_messages();
    if (done()) return true;
    wait_window_messages(20);
  }
  return false;
}

Geometry settle(AppWindow& window, const Geometry& want) {
  Geometry g;
  pump_until([&] {
    g = xwininfo(x_window(window));
    return g == want;
  });
  return g;
}

std::unique_ptr<AppWindow> open(WindowPlacement placement, bool input = true) {
  auto made = create_app_window(placement, "glintway test", input);
  if (!made) {
    ADD_FAILURE() << made.error().text();
    return nullptr;
  }
  return std::move(*made);
}

TEST(AppWindowX11, EveryKindLandsWhereItBelongs) {
  struct Case {
    const char* name;
    WindowPlacement placement;
    Geometry expected;
  };
  const std::vector<Case> cases = {
      {"fixed, 12 px from the work area's corner", {WindowKind::Fixed, {}, 560, 680}, {708, 28, 560, 680, true}},
      {"resizable, centred half", {WindowKind::Resizable, {0, 0, 1280, 720}}, {320, 180, 640, 360, true}},
      {"full screen", {WindowKind::FullScreen, {0, 0, 1280, 720}}, {0, 0, 1280, 720, true}},
      {"popup, hidden until shown", {WindowKind::Popup, {}, 260, 174}, {0, 0, 260, 174, false}},
  };
  for (const Case& c : cases) {
    auto window = open(c.placement);
    ASSERT_TRUE(window) << c.name;
    EXPECT_EQ(window->state().dpi, 96u) << c.name;
    EXPECT_EQ(settle(*window, c.expected), c.expected) << c.name;
  }
}

TEST(AppWindowX11, PopupIsBorderlessOnTopAndOffTheTaskbar) {
  auto popup = open({WindowKind::Popup, {}, 260, 174});
  ASSERT_TRUE(popup);
  popup->system().show();
  EXPECT_EQ(settle(*popup, {0, 0, 260, 174, true}), (Geometry{0, 0, 260, 174, true}));
  const std::string id = std::to_string(x_window(*popup));
  const auto flags = SDL_GetWindowFlags(static_cast<SDL_Window*>(popup->native().handle));
  EXPECT_TRUE(flags & SDL_WINDOW_BORDERLESS);
  const test::ChildResult state = test::run_child("/usr/bin/xprop", {"-id", id, "_NET_WM_STATE"});
  EXPECT_NE(state.out.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state.out;
  EXPECT_NE(state.out.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state.out;
}

TEST(AppWindowX11, F11SwitchesFullScreenAndBack) {
  auto window = open({WindowKind::Resizable, {0, 0, 1280, 720}});
  ASSERT_TRUE(window);
  const Geometry windowed{320, 180, 640, 360, true};
  ASSERT_EQ(settle(*window, windowed), windowed);
  const std::string id = std::to_string(x_window(*window));
  const Geometry full{0, 0, 1280, 720, true};
  for (const Geometry& want : {full, windowed}) {
    test::run_child("/usr/bin/xdotool", {"windowfocus", "--sync", id});
    test::run_child("/usr/bin/xdotool", {"key", "F11"});
    ASSERT_TRUE(pump_until([&] { return window->state().take_toggle_full_screen(); }));
    window->set_full_screen(window->state().full_screen == FullScreenState::Windowed);
    EXPECT_EQ(settle(*window, want), want);
  }
  EXPECT_EQ(window->state().full_screen, FullScreenState::Windowed);
}

TEST(AppWindowX11, KeysTypingAndClicksArrive) {
  auto window = open({WindowKind::Resizable, {0, 0, 1280, 720}});
  ASSERT_TRUE(window);
  ASSERT_EQ(settle(*window, {320, 180, 640, 360, true}), (Geometry{320, 180, 640, 360, true}));
  const std::string id = std::to_string(x_window(*window));
  test::run_child("/usr/bin/xdotool", {"windowfocus", "--sync", id});
  ASSERT_TRUE(pump_until([&] { return window->state().focused; }));
  // Xvfb's US keymap has no e acute: give it a key of its own first.
  test::run_child("/usr/bin/xmodmap", {"-e", "keycode 250 = eacute Eacute"});
  test::run_child("/usr/bin/xdotool", {"type", "--delay", "20", "h\xC3\xA9!"});
  ASSERT_TRUE(set_clipboard_text("clip").has_value());
  test::run_child("/usr/bin/xdotool", {"key", "ctrl+a", "ctrl+v", "KP_7", "Escape"});
  test::run_child("/usr/bin/xdotool", {"mousemove", "--sync", "400", "200", "click", "3"});

  std::string typed;
  std::vector<GuiKey> keys;
  std::vector<std::pair<float, float>> presses;
  bool ctrl_a = false;
  std::string pasted;
  pump_until([&] {
    for (GuiEvent& e : *window->state().events) {
      if (auto* t = std::get_if<gui_event::Text>(&e)) typed += t->utf8;
      if (auto* p = std::get_if<gui_event::Paste>(&e)) pasted += p->text;
      if (auto* k = std::get_if<gui_event::Key>(&e); k && k->pressed) {
        keys.push_back(k->key);
        if (k->key == GuiKey::A && k->modifiers.ctrl) ctrl_a = true;
      }
      if (auto* b = std::get_if<gui_event::Button>(&e); b && b->pressed && b->button == PointerButton::Secondary)
        presses.emplace_back(b->x, b->y);
    }
    window->state().events->clear();
    return !presses.empty();
  });
  EXPECT_EQ(typed, "h\xC3\xA9!7");  // the keypad's 7 types too
  EXPECT_TRUE(ctrl_a);
  EXPECT_EQ(pasted, "clip");
  EXPECT_NE(std::find(keys.begin(), keys.end(), GuiKey::Num7), keys.end());
  EXPECT_TRUE(window->state().take_close()) << "Esc closes a window that does not take Esc itself";
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_FLOAT_EQ(presses[0].first, 80.0f);
  EXPECT_FLOAT_EQ(presses[0].second, 20.0f);
}

// X keeps no copy of a window's pixels: when a covering window goes away, the uncovered window
// must hear of it as a new size, so a viewer showing a still stream draws its picture again.
TEST(AppWindowX11, UncoveredWindowAsksForARedraw) {
  auto below = open({WindowKind::Resizable, {0, 0, 1280, 720}});
  ASSERT_TRUE(below);
  ASSERT_EQ(settle(*below, {320, 180, 640, 360, true}), (Geometry{320, 180, 640, 360, true}));
  auto above = open({WindowKind::Resizable, {0, 0, 1280, 720}});
  ASSERT_TRUE(above);
  ASSERT_EQ(settle(*above, {320, 180, 640, 360, true}), (Geometry{320, 180, 640, 360, true}));
  pump_until([] { return false; });  // let every event of the two maps arrive
  below->state().take_resized();
  above.reset();
  EXPECT_TRUE(pump_until([&] { return below->state().take_resized(); }));
  EXPECT_EQ(below->state().width, 640u);
  EXPECT_EQ(below->state().height, 360u);
}

// X lets a window manager or a script size a window up to 32767 pixels a side, past what its
// OpenGL context can draw. Every kind of window, the tray's panel and settings window as much
// as the viewer's, is set back to what its surface draws before that surface's next frame.
TEST(AppWindowX11, AWindowSizedPastWhatItsGraphicsCanDrawIsSetBackBeforeItDraws) {
  struct Case {
    const char* name;
    WindowPlacement placement;
    std::uint32_t width, height;
  };
  const std::vector<Case> cases = {
      {"resizable, too wide", {WindowKind::Resizable, {0, 0, 1280, 720}}, 32767, 64},
      {"fixed, too tall", {WindowKind::Fixed, {}, 560, 680}, 64, 32767},
      {"popup, too wide", {WindowKind::Popup, {}, 260, 174}, 32767, 48},
  };
  for (const Case& c : cases) {
    auto window = open(c.placement);
    ASSERT_TRUE(window) << c.name;
    window->system().show();
    auto surface = create_gui_surface(window->native());
    ASSERT_TRUE(surface.has_value()) << c.name << ": " << surface.error().text();
    const std::string id = std::to_string(x_window(*window));
    ASSERT_EQ(test::run_child("/usr/bin/xdotool", {"windowsize", "--sync", id, std::to_string(c.width),
                                                   std::to_string(c.height)})
                  .exit_code,
              0)
        << c.name;
    ASSERT_TRUE(pump_until([&] { return window->state().take_resized() && window->state().width == c.width; }))
        << c.name << ": the window did not hear of its new size";
    // As an owner does: the new size, then a frame.
    ASSERT_TRUE((*surface)->resize(window->state().width, window->state().height).has_value()) << c.name;
    ASSERT_TRUE((*surface)->begin_frame({0, 0, 0, 1}).has_value()) << c.name;
    ASSERT_TRUE((*surface)->present().has_value()) << c.name;
    // The long side is cut to the surface's limit, the other kept; the window agrees.
    const std::uint32_t drawn_width = (*surface)->width(), drawn_height = (*surface)->height();
    if (c.width > c.height) {
      EXPECT_LT(drawn_width, c.width) << c.name;
      EXPECT_EQ(drawn_height, c.height) << c.name;
    } else {
      EXPECT_EQ(drawn_width, c.width) << c.name;
      EXPECT_LT(drawn_height, c.height) << c.name;
    }
    Geometry g;
    EXPECT_TRUE(pump_until([&] {
      g = xwininfo(std::stoul(id));
      return g.width == static_cast<int>(drawn_width) && g.height == static_cast<int>(drawn_height);
    })) << c.name << ": the window stays " << g;
  }
}

TEST(AppWindowX11, ClipboardRoundTripsWithXclip) {
  auto window = open({WindowKind::Resizable, {0, 0, 1280, 720}});
  ASSERT_TRUE(window);
  const std::string emoji = "a\xF0\x9F\x98\x80";
  ASSERT_TRUE(set_clipboard_text(emoji).has_value());
  // xclip reads while we keep serving the selection.
  const test::ChildResult read =
      test::run_child("/usr/bin/xclip", {"-o", "-selection", "clipboard"}, [](long) { pump_window_messages(); });
  EXPECT_EQ(read.out, emoji);
  EXPECT_EQ(clipboard_text(), emoji);

  test::TempDir dir;
  const auto file = dir / "text.txt";
  const std::string other = "\xF0\x9F\x8E\x89 b";
  test::write_text(file, other);
  test::run_child("/usr/bin/xclip", {"-i", "-selection", "clipboard", file.string()});
  std::optional<std::string> got;
  pump_until([&] {
    got = clipboard_text();
    return got == other;
  });
  EXPECT_EQ(got, other);
}

// The read keeps the Windows limit: 65,536 UTF-16 units, a character beyond the plane
// counting two.
TEST(AppWindowX11, ClipboardReadStopsAt65536Units) {
  auto window = open({WindowKind::Resizable, {0, 0, 1280, 720}});
  ASSERT_TRUE(window);
  test::TempDir dir;
  const auto file = dir / "long.txt";
  std::string text;
  for (int i = 0; i < 30'000; ++i) text += "\xF0\x9F\x98\x80";  // 60,000 units
  text += std::string(10'000, 'b');
  test::write_text(file, text);
  test::run_child("/usr/bin/xclip", {"-i", "-selection", "clipboard", file.string()});
  std::optional<std::string> got;
  pump_until([&] {
    got = clipboard_text();
    return got && got->starts_with("\xF0\x9F\x98\x80");
  });
  ASSERT_TRUE(got.has_value());
  const std::string want = text.substr(0, 30'000 * 4 + 5'536);
  EXPECT_EQ(got->size(), want.size());
  EXPECT_TRUE(*got == want);
}

// SDL's own lines never go straight to standard error, which may be a pipe nobody reads: they
// reach the log, and the window thread goes on.
TEST(AppWindowX11, SdlsOwnLinesGoToTheLogNotToStandardError) {
  ASSERT_TRUE(sdl_video_ready());
  test::LogCapture log;
  const bool returned = test::returns_with_standard_error_unread(
      [] { SDL_LogCritical(SDL_LOG_CATEGORY_VIDEO, "the display went away"); });
  EXPECT_TRUE(returned) << "SDL wrote to standard error";
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::Error);
  EXPECT_EQ(lines[0].text, "SDL: the display went away");
}

}  // namespace
}  // namespace glw
