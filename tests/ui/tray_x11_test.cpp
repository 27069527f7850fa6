// The tray icon's Linux stand-in under Xvfb: standing alone, docking into trayer and back,
// clicks and keys, the tooltip and the classic menu, which an end signal closes; an X error
// about its window is logged and the icon goes on.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/app_window.hpp"
#include "platform/console.hpp"
#include "platform/detail/thread_start_refusal.hpp"
#include "platform/show_request_watch.hpp"
#include "platform/single_instance.hpp"
#include "platform/tray_icon.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"

extern char** environ;

namespace glw {
namespace {

std::string window_id(TrayIcon& icon) {
  return std::to_string(reinterpret_cast<std::uintptr_t>(icon.window().handle));
}

test::ChildResult run(const std::vector<std::string>& args) {
  return test::run_child(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
}

// A program that keeps running beside the test (trayer, a delayed xdotool).
class Background {
 public:
  explicit Background(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Background() { stop(); }
  // Ends the program (trayer runs until told).
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    finish();
  }
  // Waits for a program that ends by itself (xdotool: killing it could leave a key down).
  void finish() {
    if (pid_ <= 0) return;
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

struct Place {
  int x = -1, y = -1, width = -1, height = -1;
  bool on_root = false;
  bool operator==(const Place&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Place& p) {
  return out << p.width << "x" << p.height << " at (" << p.x << "," << p.y << ")" << (p.on_root ? " on the root" : " docked");
}

Place place(TrayIcon& icon) {
  const std::string info = run({"/usr/bin/xwininfo", "-id", window_id(icon)}).out;
  const std::string tree = run({"/usr/bin/xwininfo", "-tree", "-id", window_id(icon)}).out;
  auto field = [&](const char* name) {
    std::smatch m;
    return std::regex_search(info, m, std::regex(std::string(name) + R"(:\s+(-?\d+))")) ? std::stoi(m[1]) : -1;
  };
  Place p{field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"), false};
  const std::size_t parent = tree.find("Parent window id: ");
  const std::size_t line_end = tree.find('\n', parent);
  p.on_root = parent != std::string::npos &&
              tree.substr(parent, line_end - parent).find("(the root window)") != std::string::npos;
  return p;
}

// With GLW_SNAPSHOT_DIR set, a picture of the whole screen for a person to look at.
void snapshot(const char* name) {
  if (const char* dir = std::getenv("GLW_SNAPSHOT_DIR")) {
    std::filesystem::create_directories(dir);
    run({"/usr/bin/import", "-window", "root", std::string(dir) + "/" + name});
  }
}

bool pump_until(const std::function<bool()>& done) {
  for (int turn = 0; turn < 250; ++turn) {
    pump_window_messages();
    if (done()) return true;
    wait_window_messages(20);
  }
  return false;
}

const Place ALONE{1248, 688, 32, 32, true};

TEST(TrayX11, StandsAloneWithTooltipAndClass) {
  auto made = create_tray_icon("glintway \xC2\xB7 not sharing");
  ASSERT_TRUE(made.has_value()) << made.error().text();
  TrayIcon& icon = **made;
  Place p;
  EXPECT_TRUE(pump_until([&] { return (p = place(icon)) == ALONE; })) << p;
  const std::string id = window_id(icon);
  EXPECT_NE(run({"/usr/bin/xprop", "-id", id, "WM_CLASS"}).out.find("\"glintway_tray\""), std::string::npos);
  EXPECT_EQ(run({"/usr/bin/xprop", "-id", id, "_NET_WM_NAME"}).out,
            "_NET_WM_NAME(UTF8_STRING) = \"glintway \xC2\xB7 not sharing\"\n");
  snapshot("tray_alone.png");
  icon.set_tooltip("glintway \xC2\xB7 sharing, 2 watching");
  EXPECT_EQ(icon.tooltip(), "glintway \xC2\xB7 sharing, 2 watching");
  EXPECT_NE(run({"/usr/bin/xprop", "-id", id, "_NET_WM_NAME"}).out.find("sharing, 2 watching"), std::string::npos);
}

TEST(TrayX11, ClicksAndKeys) {
  auto made = create_tray_icon("glintway");
  ASSERT_TRUE(made.has_value());
  TrayIcon& icon = **made;
  ASSERT_TRUE(pump_until([&] { return place(icon) == ALONE; }));
  struct Case {
    const char* name;
    std::vector<std::string> xdotool;
    std::vector<TrayEvent> expected;
  };
  const std::vector<Case> cases = {
      {"right click", {"mousemove", "--sync", "1260", "700", "click", "3"}, {{TrayEventKind::ContextMenu, 1260, 700}}},
      {"double click", {"mousemove", "--sync", "1255", "695", "click", "--repeat", "2", "--delay", "60", "1"},
       {{TrayEventKind::Activate}}},
      {"Enter", {"windowfocus", "--sync", window_id(icon), "key", "Return"}, {{TrayEventKind::Activate}}},
      {"Space", {"windowfocus", "--sync", window_id(icon), "key", "space"}, {{TrayEventKind::Activate}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"/usr/bin/xdotool"};
    args.insert(args.end(), c.xdotool.begin(), c.xdotool.end());
    run(args);
    std::vector<TrayEvent> got;
    pump_until([&] {
      for (const TrayEvent& e : icon.state().take_events()) got.push_back(e);
      return got.size() >= c.expected.size();
    });
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // One left click, then a right click: only the right click counts.
  run({"/usr/bin/xdotool", "mousemove", "--sync", "1255", "695", "click", "1", "sleep", "0.6", "click", "3"});
  std::vector<TrayEvent> got;
  pump_until([&] {
    for (const TrayEvent& e : icon.state().take_events()) got.push_back(e);
    return !got.empty();
  });
  EXPECT_EQ(got, (std::vector<TrayEvent>{{TrayEventKind::ContextMenu, 1255, 695}}));

  // The share thread's end wakes the loop from another thread.
  std::thread([post = icon.share_ended_poster()] { post(); }).join();
  got.clear();
  pump_until([&] {
    got = icon.state().take_events();
    return !got.empty();
  });
  EXPECT_EQ(got, (std::vector<TrayEvent>{{TrayEventKind::Wake}}));
}

TEST(TrayX11, ShowRequestEndsTheWait) {
  const std::string name = "glintway-test-show-" + std::to_string(::getpid());
  auto instance = acquire_single_instance(name);
  ASSERT_TRUE(instance.has_value());
  auto made = create_tray_icon("glintway");
  ASSERT_TRUE(made.has_value());
  TrayIcon& icon = **made;
  auto watch = watch_show_requests(*instance);
  ASSERT_TRUE(watch.has_value()) << watch.error().text;
  ASSERT_TRUE(request_show_instance(name));
  std::vector<TrayEvent> got;
  EXPECT_TRUE(pump_until([&] {
    for (const TrayEvent& e : icon.state().take_events()) got.push_back(e);
    return !got.empty();
  }));
  EXPECT_EQ(got, (std::vector<TrayEvent>{{TrayEventKind::ShowRequest}}));
}

// A watch whose thread cannot start is the error: no watch that would never pass a request on.
TEST(TrayX11, AShowRequestWatchWhoseThreadCannotStartIsTheError) {
  auto instance = acquire_single_instance("glintway-test-no-watch-" + std::to_string(::getpid()));
  ASSERT_TRUE(instance.has_value());
  const ThreadStartRefusal refusal(IoError::out_of_memory());
  auto watch = watch_show_requests(*instance);
  ASSERT_FALSE(watch.has_value());
  EXPECT_EQ(watch.error().text, "out of memory");
}

TEST(TrayX11, DocksIntoTrayerAndBack) {
  auto made = create_tray_icon("glintway");
  ASSERT_TRUE(made.has_value());
  TrayIcon& icon = **made;
  ASSERT_TRUE(pump_until([&] { return place(icon) == ALONE; }));
  for (int round = 0; round < 2; ++round) {
    Background trayer({"/usr/bin/trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height", "32"});
    // A new tray host says MANAGER: the loop adds the icon again.
    ASSERT_TRUE(pump_until([&] { return icon.state().take_re_add(); })) << round;
    icon.re_add();
    Place p;
    EXPECT_TRUE(pump_until([&] { return !(p = place(icon)).on_root; })) << round << ": " << p;
    EXPECT_EQ(p.width, 32) << round;
    if (round == 0) snapshot("tray_docked.png");
    trayer.stop();
    EXPECT_TRUE(pump_until([&] { return (p = place(icon)) == ALONE; })) << round << ": " << p;
  }
}

// Another client destroys the icon's window, as a tray host without a save-set does when it ends,
// while the icon still writes to it: the errors this earns are logged, and the icon goes on in a
// new window of its own, standing alone with the newest tooltip.
TEST(TrayX11, AnXErrorAboutTheIconIsLoggedAndItGoesOn) {
  auto made = create_tray_icon("glintway");
  ASSERT_TRUE(made.has_value());
  TrayIcon& icon = **made;
  ASSERT_TRUE(pump_until([&] { return place(icon) == ALONE; }));
  const auto gone = reinterpret_cast<std::uintptr_t>(icon.window().handle);
  test::LogCapture log(LogLevel::Warn);
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XDestroyWindow(other, gone);
  XCloseDisplay(other);  // waits for the server to take the request
  icon.set_tooltip("glintway \xC2\xB7 after its window went");
  const std::string line = fmt::format("X error BadWindow from X_ChangeProperty about {:#x}; going on", gone);
  EXPECT_TRUE(pump_until([&] { return log.count(LogLevel::Warn, line) > 0; })) << line;
  Place p;
  EXPECT_TRUE(pump_until([&] { return (p = place(icon)) == ALONE; })) << p;
  EXPECT_NE(reinterpret_cast<std::uintptr_t>(icon.window().handle), gone);
  EXPECT_EQ(run({"/usr/bin/xprop", "-id", window_id(icon), "_NET_WM_NAME"}).out,
            "_NET_WM_NAME(UTF8_STRING) = \"glintway \xC2\xB7 after its window went\"\n");
}

TEST(TrayX11, ClassicMenu) {
  auto made = create_tray_icon("glintway");
  ASSERT_TRUE(made.has_value());
  TrayIcon& icon = **made;
  const std::vector<TrayMenuItem> items = {
      {false, "Start sharing", 1, true}, {false, "Copy invite link", 3, false}, {true, "", 0, true},
      {false, "Settings", 4, true},      {true, "", 0, true},                   {false, "Quit", 5, true},
  };
  struct Case {
    const char* name;
    std::vector<std::string> xdotool;  // runs while the menu is open
    std::optional<std::uint32_t> expected;
  };
  const std::vector<Case> cases = {
      {"Esc", {"key", "Escape"}, std::nullopt},
      {"hovered, then Esc", {"mousemove", "620", "345", "sleep", "0.6", "key", "Escape"}, std::nullopt},
      {"keys skip the disabled item", {"key", "Down", "Down", "Return"}, 4u},
      {"click on the first item", {"mousemove", "610", "306", "click", "1"}, 1u},
      {"click elsewhere", {"mousemove", "100", "100", "click", "1"}, std::nullopt},
  };
  for (const Case& c : cases) {
    run({"/usr/bin/xdotool", "mousemove", "600", "300"});
    // The driver waits until the menu is on screen and holds the grab: a fixed delay loses the
    // keys on a busy machine and leaves the menu waiting for ever.
    std::string script = "xdotool search --sync --onlyvisible --class glintway_menu >/dev/null && xdotool sleep 0.2";
    for (const std::string& word : c.xdotool) script += " " + word;
    Background driver({"/bin/sh", "-c", script});
    std::optional<Background> camera;
    if (std::getenv("GLW_SNAPSHOT_DIR") && std::string(c.name) == "hovered, then Esc")
      camera.emplace(std::vector<std::string>{"/bin/sh", "-c", "xdotool search --sync --onlyvisible --class glintway_menu >/dev/null; sleep 0.45; import -window root \"$GLW_SNAPSHOT_DIR/tray_menu.png\""});
    EXPECT_EQ(icon.show_menu(items), c.expected) << c.name;
    if (camera) camera->finish();
    driver.finish();
  }
}

// SIGTERM while the classic menu is open closes it, so the tray can end: the signal leaves the
// process asked to end for good, which is why this runs in a ctest entry of its own.
TEST(TrayX11Signal, AnEndSignalClosesTheClassicMenu) {
  ASSERT_TRUE(install_console_ctrl_handler([](ConsoleEvent) { return true; }).has_value());
  auto made = create_tray_icon("glintway");
  ASSERT_TRUE(made.has_value());
  TrayIcon& icon = **made;
  const std::vector<TrayMenuItem> items = {{false, "Settings", 4, true}, {false, "Quit", 5, true}};
  run({"/usr/bin/xdotool", "mousemove", "600", "300"});
  auto menu = std::async(std::launch::async, [&] { return icon.show_menu(items); });
  ASSERT_EQ(run({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--class", "glintway_menu"}).exit_code, 0);
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  // A guard against hanging the run, not a measured time: a menu still open is let go with Esc
  // so that the failure is reported.
  if (menu.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the classic menu stayed open after SIGTERM";
    run({"/usr/bin/xdotool", "key", "Escape"});
  }
  EXPECT_EQ(menu.get(), std::nullopt);
}

TEST(TrayX11, BalloonIsALogLine) {
  EXPECT_EQ(balloon_log_line(BalloonLevel::Info, "Sharing started", "Right-click for the link"),
            "balloon info Sharing started: Right-click for the link");
  EXPECT_EQ(balloon_log_line(BalloonLevel::Warning, "t", "x"), "balloon warning t: x");
  EXPECT_EQ(balloon_log_line(BalloonLevel::Error, "Share ended", "no GPU"), "balloon error Share ended: no GPU");
}

}  // namespace
}  // namespace glw
