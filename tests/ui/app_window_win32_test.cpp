// Program windows, the clipboard and the tray icon on Win32 (under Wine + Xvfb).
#include <windows.h>
#include <dwmapi.h>

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/single_instance.hpp"
#include "platform/tray_icon.hpp"
#include "ui/app_window.hpp"

namespace glw {
namespace {

// On failure this records a test failure with the error text and returns null. On success it pumps
// messages so creation messages are handled before the caller checks anything.
std::unique_ptr<AppWindow> open(WindowPlacement placement, bool input = true) {
  auto made = create_app_window(placement, "glintway test", input);
  if (!made) {
    ADD_FAILURE() << made.error().text();
    return nullptr;
  }
  pump_window_messages();
  return std::move(*made);
}

HWND hwnd(AppWindow& w) { return static_cast<HWND>(w.native().handle); }

// Only the popup starts hidden. The state's dpi must equal GetDpiForWindow, or 96 when that
// returns 0.
TEST(AppWindowWin32, EveryKindOpens) {
  struct Case {
    const char* name;
    WindowPlacement placement;
    bool visible;
  };
  const std::vector<Case> cases = {
      {"full screen", {WindowKind::FullScreen, {0, 0, 1280, 720}}, true},
      {"resizable", {WindowKind::Resizable, {0, 0, 1280, 720}}, true},
      {"fixed", {WindowKind::Fixed, {}, 560, 680}, true},
      {"popup", {WindowKind::Popup, {}, 260, 174}, false},
  };
  for (const Case& c : cases) {
    auto window = open(c.placement);
    ASSERT_TRUE(window) << c.name;
    EXPECT_EQ(IsWindowVisible(hwnd(*window)) != FALSE, c.visible) << c.name;
    EXPECT_EQ(window->state().dpi, GetDpiForWindow(hwnd(*window)) == 0 ? 96u : GetDpiForWindow(hwnd(*window)));
  }
  auto popup = open({WindowKind::Popup, {}, 260, 174});
  RECT r{};
  GetClientRect(hwnd(*popup), &r);
  const std::uint32_t dpi = popup->state().dpi;
  // Sizes are given in points, so the client area scales by dpi / 96; at 144 dpi that is 390 by
  // 261.
  EXPECT_EQ(r.right, static_cast<LONG>(260 * dpi / 96));
  EXPECT_EQ(r.bottom, static_cast<LONG>(174 * dpi / 96));
}

// A fixed window sits at the bottom-right of the work area with a margin of dpi / 8 (12 px at 96
// dpi), measured to its visible frame.
TEST(AppWindowWin32, FixedWindowKeepsTheMarginFromTheWorkArea) {
  auto window = open({WindowKind::Fixed, {}, 560, 680});
  ASSERT_TRUE(window);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(hwnd(*window), MONITOR_DEFAULTTOPRIMARY), &info));
  RECT outer{};
  ASSERT_TRUE(GetWindowRect(hwnd(*window), &outer));
  // If the DWM attribute call fails, visible keeps the outer rectangle it was initialised with.
  RECT visible = outer;
  DwmGetWindowAttribute(hwnd(*window), DWMWA_EXTENDED_FRAME_BOUNDS, &visible, sizeof visible);
  const LONG margin = static_cast<LONG>(window->state().dpi / 8);
  EXPECT_EQ(info.rcWork.right - visible.right, margin);
  EXPECT_EQ(info.rcWork.bottom - visible.bottom, margin);
  RECT client{};
  GetClientRect(hwnd(*window), &client);
  const std::uint32_t dpi = window->state().dpi;
  EXPECT_EQ(client.right, static_cast<LONG>(560 * dpi / 96));
}

TEST(AppWindowWin32, SentMessagesReachTheState) {
  auto window = open({WindowKind::Resizable, {0, 0, 1280, 720}});
  ASSERT_TRUE(window);
  WindowState& s = window->state();
  HWND w = hwnd(*window);
  // Clears the events the window's creation queued, so the later size check counts only the
  // characters.
  s.events->clear();

  // WM_CLOSE only raises the request and returns 0; the window must still exist afterwards.
  EXPECT_EQ(SendMessageW(w, WM_CLOSE, 0, 0), 0);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_TRUE(s.take_close());
  EXPECT_FALSE(s.take_escape());

  SendMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_TRUE(s.take_close());
  s.owner_takes_esc = true;
  SendMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_TRUE(s.take_escape());
  EXPECT_FALSE(s.take_close());

  SendMessageW(w, WM_KEYDOWN, VK_F11, 0);
  EXPECT_TRUE(s.take_toggle_full_screen());

  RECT suggested{100, 100, 1060, 640};
  // The window must move to the suggested rectangle carried in lparam.
  EXPECT_EQ(SendMessageW(w, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested)), 0);
  EXPECT_EQ(s.dpi, 144u);
  EXPECT_FLOAT_EQ(s.pixels_per_point, 1.5f);
  RECT now{};
  GetWindowRect(w, &now);
  EXPECT_EQ(now.left, 100);
  EXPECT_EQ(now.right, 1060);

  s.events->clear();
  // A UTF-16 surrogate pair arrives as two WM_CHAR messages. The first half must be held back so
  // that both halves become one Text event with a four-byte UTF-8 sequence.
  SendMessageW(w, WM_CHAR, 0xD83D, 0);
  SendMessageW(w, WM_CHAR, 0xDE00, 0);
  ASSERT_EQ(s.events->size(), 1u);
  EXPECT_EQ(std::get<gui_event::Text>(s.events->at(0)).utf8, "\xF0\x9F\x98\x80");
}

TEST(AppWindowWin32, FullScreenAndBack) {
  auto window = open({WindowKind::FullScreen, {0, 0, 1280, 720}});
  ASSERT_TRUE(window);
  HWND w = hwnd(*window);
  // Clearing the request first lets the next take_repaint show whether set_full_screen asked for
  // one.
  window->state().repaint_request = false;
  // Asking for the state the window already has must not request a repaint.
  window->set_full_screen(true);  // already: nothing
  EXPECT_FALSE(window->state().take_repaint());
  ASSERT_TRUE(IsWindowVisible(w));
  window->set_full_screen(false);
  EXPECT_TRUE(window->state().take_repaint());
  EXPECT_TRUE(GetWindowLongPtrW(w, GWL_STYLE) & WS_CAPTION);
  EXPECT_TRUE(IsWindowVisible(w));  // the popup style's top bit did not hide the style
  // Made full screen, it leaves into the centred half of its monitor.
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &info));
  const LONG mw = info.rcMonitor.right - info.rcMonitor.left, mh = info.rcMonitor.bottom - info.rcMonitor.top;
  RECT client{};
  GetClientRect(w, &client);
  // A window created full screen leaves into half its monitor, centred. On a 1280-wide monitor the
  // client is 640 wide and starts at left + 320.
  EXPECT_EQ(client.right, mw / 2);
  EXPECT_EQ(client.bottom, mh / 2);
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  EXPECT_EQ(origin.x, info.rcMonitor.left + (mw - mw / 2) / 2);
  EXPECT_EQ(origin.y, info.rcMonitor.top + (mh - mh / 2) / 2);
  // Entering full screen again saves the windowed placement (FullSaved), which the next exit
  // restores.
  window->set_full_screen(true);
  EXPECT_FALSE(GetWindowLongPtrW(w, GWL_STYLE) & WS_CAPTION);
  EXPECT_EQ(window->state().full_screen, FullScreenState::FullSaved);
  EXPECT_TRUE(IsWindowVisible(w));
  window->set_full_screen(false);  // back to the saved placement
  EXPECT_TRUE(IsWindowVisible(w));
}

TEST(ClipboardWin32, RoundTrips) {
  // With a window of this thread and without one (another thread).
  for (const std::string& text : {std::string("a\xF0\x9F\x98\x80 b"), std::string()}) {
    ASSERT_TRUE(set_clipboard_text(text).has_value());
    EXPECT_EQ(clipboard_text(), text);
  }
  auto window = open({WindowKind::Resizable, {0, 0, 1280, 720}});
  ASSERT_TRUE(set_clipboard_text("\xF0\x9F\x8E\x89").has_value());
  EXPECT_EQ(clipboard_text(), "\xF0\x9F\x8E\x89");
  ASSERT_TRUE(OpenClipboard(nullptr));
  // Once a window exists, setting the clipboard leaves that window as the owner.
  EXPECT_EQ(GetClipboardOwner(), hwnd(*window));
  CloseClipboard();
}

TEST(TrayWin32, ShowRequestAndShareEnd) {
  // The tray icon owns a hidden top-level message window whose class and title are both
  // glintway_tray.
  auto made = create_tray_icon("glintway \xC2\xB7 not sharing");
  ASSERT_TRUE(made.has_value()) << made.error().text();
  TrayIcon& icon = **made;
  HWND window = static_cast<HWND>(icon.window().handle);
  EXPECT_EQ(FindWindowW(L"glintway_tray", L"glintway_tray"), window);
  // Wine's explorer shows notify icons in a window of its own.
  HWND systray = nullptr;
  // Polls up to 100 times, waiting 20 between misses, for the tray window to appear.
  for (int turn = 0; turn < 100 && systray == nullptr; ++turn) {
    pump_window_messages();
    systray = FindWindowW(nullptr, L"Wine System Tray");
    if (systray == nullptr) wait_window_messages(20);
  }
  EXPECT_NE(systray, nullptr);
  if (systray != nullptr) {
    EXPECT_TRUE(IsWindowVisible(systray));
  }
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(GetParent(window), nullptr);

  PostMessageW(window, 0x8003, 0, 0);
  icon.share_ended_poster()();
  EXPECT_TRUE(request_show_instance("glintway-test"));
  // Sending TaskbarCreated sets the re-add flag that take_re_add consumes below.
  const UINT taskbar = RegisterWindowMessageW(L"TaskbarCreated");
  SendMessageW(window, taskbar, 0, 0);
  // The callback's lparam low word carries the mouse message. For a context menu, wparam carries
  // the menu point, packed here as (-4, -8).
  SendMessageW(window, 0x8001, MAKEWPARAM(-4, -8), MAKELPARAM(WM_CONTEXTMENU, 1));
  SendMessageW(window, 0x8001, 0, MAKELPARAM(0x400, 1));
  pump_window_messages();
  const std::vector<TrayEvent> expected = {{TrayEventKind::Wake},
                                           {TrayEventKind::ContextMenu, -4, -8},
                                           {TrayEventKind::ShowRequest},
                                           {TrayEventKind::Wake},
                                           {TrayEventKind::ShowRequest}};
  // take_events returns the queued events in the order they were recorded.
  EXPECT_EQ(icon.state().take_events(), expected);
  EXPECT_TRUE(icon.state().take_re_add());
  icon.re_add();
  // The tooltip and balloon texts are longer than the NOTIFYICONDATAW buffers (128, 64 and 256
  // characters), yet show_balloon must still succeed.
  icon.set_tooltip(std::string(300, 'x'));
  EXPECT_TRUE(icon.show_balloon(BalloonLevel::Info, std::string(100, 't'), std::string(400, 'x')));
}

}  // namespace
}  // namespace glw
