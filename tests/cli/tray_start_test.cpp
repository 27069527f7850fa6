// The tray app's start: the single-instance hand-over and the glw:// registration. The
// registration is checked with the probe, whose viewer counts as one that opens links; the
// built program has no viewer yet and must leave the scheme alone.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "app/url_scheme.hpp"
#include "platform/detail/url_scheme_texts.hpp"
#include "cli_cases.hpp"
#include "platform/single_instance.hpp"
#include "platform/win/window_messages.hpp"
#include "program_fixture.hpp"
#include "support/blocking_fifo.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace glw {
namespace {


std::string exe_text(const std::string& path) {
#ifdef _WIN32
  return test::program_path(path);
#else
  return fs::canonical(path).string();
#endif
}

#ifdef _WIN32
// The scheme's keys as `reg query` shows them; saved before and restored after each test.
class SchemeTest : public ProgramTest {
 protected:
  static constexpr const char* KEY = "HKCU\\Software\\Classes\\glw";
  void SetUp() override {
    ProgramTest::SetUp();
    backup = (dir / "glw-backup.reg").string();
    had_keys = test::run_child("reg", {"export", KEY, backup, "/y"}).exit_code == 0;
    test::run_child("reg", {"delete", KEY, "/f"});
  }
  void TearDown() override {
    test::run_child("reg", {"delete", KEY, "/f"});
    if (had_keys) {
      EXPECT_EQ(test::run_child("reg", {"import", backup}).exit_code, 0);
    }
  }
  std::string query() { return test::run_child("reg", {"query", KEY, "/s"}).out; }
  bool registered() { return test::run_child("reg", {"query", KEY}).exit_code == 0; }
  std::string registered_command() {
    const std::string text = test::run_child("reg", {"query", std::string(KEY) + "\\shell\\open\\command", "/ve"}).out;
    const auto at = text.find("REG_SZ    ");
    if (at == std::string::npos) return "";
    return text.substr(at + 10, text.find_first_of("\r\n", at) - at - 10);
  }

  std::string backup;
  bool had_keys = false;
};
#else
// The scheme as the XDG desktop entry and mimeapps.list under the test's own folders.
class SchemeTest : public ProgramTest {
 protected:
  fs::path entry() { return dir / "xdg-data" / "applications" / "glintway.desktop"; }
  bool registered() { return fs::exists(entry()); }
  std::string registered_command() {
    const std::string text = test::read_text(entry());
    const auto at = text.find("\nExec=");
    return at == std::string::npos ? "" : text.substr(at + 6, text.find('\n', at + 1) - at - 6);
  }
  // FIFOs at the temporary names of both files, as another program could leave them there.
  std::vector<fs::path> fifos_at_the_temporary_names() {
    const std::vector<fs::path> fifos{entry().string() + ".tmp", dir / "xdg-config" / "mimeapps.list.tmp"};
    for (const auto& fifo : fifos) {
      fs::create_directories(fifo.parent_path());
      EXPECT_TRUE(test::make_fifo(fifo)) << fifo;
    }
    return fifos;
  }
  // Both files written as regular files (a FIFO there is never opened to read).
  void expect_registered(const std::string& exe) {
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(entry())));
    EXPECT_EQ(registered_command(), desktop_exec_quote(exe) + " -- %u");
    const fs::path mimeapps = dir / "xdg-config" / "mimeapps.list";
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(mimeapps)));
    EXPECT_EQ(test::read_text(mimeapps), "[Default Applications]\nx-scheme-handler/glw=glintway.desktop\n");
  }
};
#endif

std::string expected_command(const std::string& exe) {
#ifdef _WIN32
  return scheme_open_command(exe);
#else
  return desktop_exec_quote(exe) + " -- %u";
#endif
}

// The program has a viewer now: its connect page points glw:// links at it, with or without
// a display to show the page on.
TEST_F(SchemeTest, TheViewersConnectPageRegistersTheScheme) {
  const std::string exe = exe_text(GLW_GLINTWAY);
  const ChildRun r = glintway({"--viewer", "--duration", "1"});
  EXPECT_TRUE(contains(r.log, line("INFO", "main", "glw:// links now open " + exe))) << r.log;
  EXPECT_EQ(registered_command(), expected_command(exe));
}

TEST_F(SchemeTest, TheFirstTrayStartRegistersTheSchemeOnce) {
  const std::string exe = exe_text(GLW_PROBE);
  const ChildRun first = probe({});
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_TRUE(contains(first.log, line("INFO", "main", "glw:// links now open " + exe))) << first.log;
  EXPECT_TRUE(first.log.ends_with(line("INFO", "main", "done"))) << first.log;
  EXPECT_EQ(registered_command(), expected_command(exe));
#ifdef _WIN32
  const std::string values = query();
  EXPECT_TRUE(contains(values, "    (Default)    REG_SZ    URL:glintway")) << values;
  EXPECT_TRUE(contains(values, "    URL Protocol    REG_SZ    ")) << values;
  EXPECT_TRUE(contains(values, "\\glw\\DefaultIcon\r\n    (Default)    REG_SZ    \"" + exe + "\",0")) << values;
  EXPECT_TRUE(contains(values, "\\glw\\shell\\open\\command\r\n    (Default)    REG_SZ    \"" + exe + "\" -- \"%1\""))
      << values;
  // A hand-edited icon beside an unchanged command stays as it is.
  test::run_child("reg", {"add", std::string(KEY) + "\\DefaultIcon", "/ve", "/d", "mine.ico", "/f"});
#else
  EXPECT_EQ(test::read_text(dir / "xdg-config" / "mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/glw=glintway.desktop\n");
  const auto written = fs::last_write_time(entry());
#endif

  const ChildRun second = probe({"--log-level", "info"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_FALSE(contains(second.log, "glw://")) << second.log;
#ifdef _WIN32
  EXPECT_TRUE(contains(query(), "\\glw\\DefaultIcon\r\n    (Default)    REG_SZ    mine.ico")) << query();
#else
  EXPECT_EQ(fs::last_write_time(entry()), written);
#endif
}

TEST_F(SchemeTest, AMovedExecutableRewritesTheRegistration) {
  EXPECT_EQ(probe({}).exit_code, 0);
  const fs::path moved = dir / "moved" / fs::path(GLW_PROBE).filename();
  fs::create_directories(moved.parent_path());
  fs::copy_file(GLW_PROBE, moved);
  const ChildRun r = run(moved.string(), {});
  const std::string exe = exe_text(moved.string());
  EXPECT_TRUE(contains(r.log, line("INFO", "main", "glw:// links now open " + exe))) << r.log;
  EXPECT_EQ(registered_command(), expected_command(exe));
}

TEST_F(SchemeTest, AViewerWithALinkLeavesTheSchemeAloneTheConnectPageRegistersIt) {
  const ChildRun linked = probe({test::JOIN_LINK});
  EXPECT_EQ(linked.exit_code, 1);  // the viewer stand-in fails
  EXPECT_FALSE(registered());
  EXPECT_FALSE(contains(linked.log, "glw:// links")) << linked.log;

  const ChildRun connect_page = probe({"--viewer"});
  EXPECT_EQ(connect_page.exit_code, 1);
  EXPECT_TRUE(registered());
  EXPECT_TRUE(contains(connect_page.log, line("INFO", "main", "glw:// links now open " + exe_text(GLW_PROBE))));
}

#ifndef _WIN32
using Clock = std::chrono::steady_clock;

// The tray's start gets past FIFOs at the temporary names of the scheme's files.
TEST_F(SchemeTest, TheTrayStartsPastFifosAtTheTemporaryNames) {
  test::FifoRelease release(fifos_at_the_temporary_names());
  const auto start = Clock::now();
  bool stalled = false;
  const ChildRun r = run(GLW_PROBE, {}, [&](long) {
    if (!stalled && Clock::now() - start < test::HANG_GUARD) return;
    stalled = true;
    release();
  });
  EXPECT_FALSE(stalled) << "the tray's start waited on a FIFO";
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string exe = exe_text(GLW_PROBE);
  EXPECT_TRUE(contains(r.log, line("INFO", "main", "glw:// links now open " + exe))) << r.log;
  expect_registered(exe);
}

// So does the connect page, which then ends in order on SIGTERM. The page needs a display: its
// own CTest entry runs this under xvfb-run.
TEST_F(SchemeTest, TheConnectPageComesUpPastFifosAtTheTemporaryNamesAndEndsOnSigterm) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display (ctest -R cli_connect_page)";
  test::FifoRelease release(fifos_at_the_temporary_names());
  // Every frame of the page writes this picture: the page is up once it exists.
  const fs::path page = dir / "page.png";
  test::set_env("GLW_SNAPSHOT", page.string());
  const auto start = Clock::now();
  std::optional<Clock::time_point> sent;
  bool stalled = false, killed = false;
  const ChildRun r = run(GLW_GLINTWAY, {"--viewer", "--windowed"}, [&](long pid) {
    const auto now = Clock::now();
    if (!sent && fs::exists(page)) {
      ::kill(static_cast<pid_t>(pid), SIGTERM);
      sent = now;
    } else if (!sent && now - start > test::HANG_GUARD) {
      stalled = true;
      release();
    }
    const bool hung = sent ? now - *sent > test::HANG_GUARD : now - start > 2 * test::HANG_GUARD;
    if (hung && !killed) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      killed = true;
    }
  });
  test::unset_env("GLW_SNAPSHOT");
  EXPECT_FALSE(stalled) << "the connect page waited on a FIFO";
  ASSERT_TRUE(sent.has_value()) << "the connect page never came up\n" << r.err;
  EXPECT_FALSE(killed) << "SIGTERM did not end the program";
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.log.ends_with(line("INFO", "main", "done"))) << r.log;
  expect_registered(exe_text(GLW_GLINTWAY));
}
#endif

#ifdef _WIN32
// A window of the tray's class and title that counts the show requests it gets.
struct FakeTrayWindow {
  static inline int shows = 0;
  static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == win::WM_SHOW_INSTANCE && wp == 0 && lp == 0) ++shows;
    return DefWindowProcW(w, msg, wp, lp);
  }
  FakeTrayWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"glintway_tray";
    RegisterClassW(&wc);
    window = CreateWindowExW(0, L"glintway_tray", L"glintway_tray", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                             wc.hInstance, nullptr);
  }
  ~FakeTrayWindow() {
    if (window != nullptr) DestroyWindow(window);
    UnregisterClassW(L"glintway_tray", GetModuleHandleW(nullptr));
  }
  static void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  HWND window = nullptr;
};
#endif

TEST_F(SchemeTest, ASecondTrayStartHandsOverToTheFirstAndExitsWithZero) {
  auto first = acquire_single_instance(TRAY_INSTANCE_NAME);
  ASSERT_TRUE(first.has_value()) << "another glintway tray app runs for this user";
#ifdef _WIN32
  {
    // The first instance has no tray window yet.
    const ChildRun early = probe({});
    EXPECT_EQ(early.exit_code, 0);
    EXPECT_TRUE(contains(early.log, line("WARN", "main", "the other instance has no tray window yet"))) << early.log;
    EXPECT_TRUE(early.log.ends_with(line("INFO", "main", "done"))) << early.log;
  }
  FakeTrayWindow tray;
  ASSERT_NE(tray.window, nullptr);
  FakeTrayWindow::shows = 0;
  const ChildRun r = run(GLW_PROBE, {}, [](long) { FakeTrayWindow::pump(); });
  FakeTrayWindow::pump();
  EXPECT_EQ(FakeTrayWindow::shows, 1);
#else
  const ChildRun r = probe({});
  EXPECT_TRUE(first->take_show_request());
#endif
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(contains(r.log, line("INFO", "main", "already running; showing that one"))) << r.log;
  EXPECT_FALSE(contains(r.log, "WARN")) << r.log;
  EXPECT_TRUE(r.log.ends_with(line("INFO", "main", "done"))) << r.log;
  EXPECT_FALSE(registered());  // only the first instance registers the scheme
}

}  // namespace
}  // namespace glw
