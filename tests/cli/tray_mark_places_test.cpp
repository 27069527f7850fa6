// One user, one display, one tray: the real program started as a tray again and again on displays
// of the test's own, under the environments a session may give it (XDG_RUNTIME_DIR naming a
// private folder, unset as under su or sudo, or naming a folder of no use such as /tmp), with
// something in the way of its mark's folder, or with a cache folder whose path is longer than a
// socket's. A later start on a display hands over to that display's tray, which opens its settings
// window; a start on another display is a tray of its own, whose mark answers for it alone; a mark
// that cannot be made never keeps the tray from starting.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "program_fixture.hpp"
#include "tray_on_display.hpp"

namespace glw {
namespace {

namespace fs = std::filesystem;

constexpr uid_t NOBODY = 65534;

enum class Runtime { Private, Unset, NotPrivate };
enum class InTheWay { Nothing, OwnFile, OwnLink, OtherUsersFolder };
enum class Outcome { Tray, TrayWithoutMark, HandsOver };

struct Start {
  int display;  // 0 or 1
  Runtime runtime;
  Outcome outcome;
};

struct Case {
  const char* name;
  InTheWay in_the_way;
  bool long_cache;  // XDG_CACHE_HOME alone is longer than a socket's path may be
  std::vector<Start> starts;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// What a case puts at the mark folder's name before the first start.
void put_in_the_way(InTheWay what, const fs::path& folder, const fs::path& elsewhere) {
  fs::create_directories(folder.parent_path());
  switch (what) {
    case InTheWay::Nothing:
      break;
    case InTheWay::OwnFile:
      test::write_text(folder, "in the way\n");
      break;
    case InTheWay::OwnLink:
      // A link to a private folder of the user's own: tempting to follow, never followed.
      fs::create_directories(elsewhere);
      fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
      fs::create_directory_symlink(elsewhere, folder);
      break;
    case InTheWay::OtherUsersFolder:
      fs::create_directory(folder);
      ASSERT_EQ(::chown(folder.c_str(), NOBODY, NOBODY), 0);
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
      break;
  }
}

std::size_t entries_ending(const fs::path& folder, const std::string& ending) {
  std::size_t count = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().ends_with(ending)) ++count;
  return count;
}

class TrayMark : public ::testing::TestWithParam<Case> {};

TEST_P(TrayMark, OneTrayPerUserAndDisplay) {
  const Case& c = GetParam();
  if (c.in_the_way == InTheWay::OtherUsersFolder && ::geteuid() != 0)
    GTEST_SKIP() << "needs root, to give a folder to another user";
  test::TempDir dir;
  std::vector<std::unique_ptr<test::PrivateXvfb>> screens;
  for (const Start& s : c.starts)
    while (static_cast<int>(screens.size()) <= s.display) {
      screens.push_back(std::make_unique<test::PrivateXvfb>("1280x720x24"));
      ASSERT_FALSE(screens.back()->display().empty()) << "Xvfb did not start";
    }
  const fs::path home = dir / "home";
  const fs::path runtime = dir / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path cache = c.long_cache ? dir / std::string(120, 'c') : home / ".cache";
  const fs::path marks = cache / "glintway" / test::mark_folder_name();
  ASSERT_NO_FATAL_FAILURE(put_in_the_way(c.in_the_way, marks, dir / "elsewhere"));
  const test::EnvEntries session{"HOME=" + home.string(),
                                 c.long_cache ? "XDG_CACHE_HOME=" + cache.string() : std::string("-XDG_CACHE_HOME")};

  std::vector<std::unique_ptr<test::TrayOnDisplay>> trays;
  std::vector<int> tray_displays;
  const auto tray_on = [&](int display) {
    return static_cast<std::size_t>(std::find(tray_displays.begin(), tray_displays.end(), display) - tray_displays.begin());
  };
  std::set<int> marked_displays;
  std::set<int> asked_displays;  // those whose tray a later start asked to show itself
  for (std::size_t i = 0; i < c.starts.size(); ++i) {
    const Start& s = c.starts[i];
    SCOPED_TRACE("start " + std::to_string(i + 1) + " on display " + std::to_string(s.display));
    const test::PrivateXvfb& x = *screens[static_cast<std::size_t>(s.display)];
    test::EnvEntries env = session;
    env.push_back(s.runtime == Runtime::Private  ? "XDG_RUNTIME_DIR=" + runtime.string()
                  : s.runtime == Runtime::Unset ? std::string("-XDG_RUNTIME_DIR")
                                                 : std::string("XDG_RUNTIME_DIR=/tmp"));
    auto tray = std::make_unique<test::TrayOnDisplay>(x, dir / ("start" + std::to_string(i + 1)), env);
    ASSERT_TRUE(tray->settle()) << "the start neither became a tray nor ended\n" << tray->err();
    const std::string err = tray->err();
    if (s.outcome == Outcome::HandsOver) {
      const bool handed_over = !tray->ready();
      if (handed_over) {
        EXPECT_EQ(tray->end(), 0) << err;
        EXPECT_NE(err.find(line("INFO", "main", "already running; showing that one")), std::string::npos) << err;
        EXPECT_EQ(err.find(" WARN "), std::string::npos) << err;
        // The display's tray got the request: it opens its settings window.
        const test::TrayOnDisplay& shown = *trays[tray_on(s.display)];
        EXPECT_TRUE(test::comes_true([&] { return shown.drew("settings"); }, std::chrono::milliseconds(50)))
            << "the tray on the display did not show its settings\n" << shown.err();
        // Each display's mark answers for its own tray alone.
        asked_displays.insert(s.display);
        for (std::size_t t = 0; t < trays.size(); ++t) {
          if (!asked_displays.contains(tray_displays[t])) {
            EXPECT_FALSE(trays[t]->drew("settings")) << "the tray on display " << tray_displays[t] << " answered";
          }
        }
      }
      test::snapshot(x, std::string("tray_mark_") + c.name + ".png");
      ASSERT_TRUE(handed_over) << "a second tray stands on the display (" << test::tray_icons(x) << " tray icons)\n" << err;
      EXPECT_EQ(test::tray_icons(x), 1u);
      continue;
    }
    ASSERT_TRUE(tray->ready()) << "the tray did not start\n" << err;
    const std::string unmarked = "no single-instance mark: ";
    if (s.outcome == Outcome::TrayWithoutMark) {
      const std::string warning = unmarked + marks.string() + " is a folder of another user's; starting without one";
      EXPECT_NE(err.find(line("WARN", "main", warning)), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.find(unmarked), std::string::npos) << err;
      EXPECT_EQ(err.find("later starts cannot show this tray"), std::string::npos) << err;
      marked_displays.insert(s.display);
    }
    if (i == 0 && (c.in_the_way == InTheWay::OwnFile || c.in_the_way == InTheWay::OwnLink)) {
      const std::string kind = c.in_the_way == InTheWay::OwnFile ? "file" : "link";
      EXPECT_NE(err.find("single-instance mark: replaced the " + kind + " at " + marks.string() + " with a folder\n"),
                std::string::npos)
          << err;
    }
    trays.push_back(std::move(tray));
    tray_displays.push_back(s.display);
  }
  // Each display's mark lies in the mark's folder, and nothing else of it beside that folder.
  EXPECT_EQ(entries_ending(marks, ".lock"), marked_displays.size());
  EXPECT_EQ(entries_ending(marks, ".sock"), marked_displays.size());
  EXPECT_EQ(entries_ending(marks.parent_path(), ""), 1u) << "files beside the mark's folder";
  if (c.in_the_way == InTheWay::OwnLink) {
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere")) << "the link was followed";
  }
  if (c.in_the_way == InTheWay::OtherUsersFolder) {
    struct stat st {};
    ASSERT_EQ(::lstat(marks.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, NOBODY) << "the other user's folder was taken";
    EXPECT_TRUE(fs::is_empty(marks));
  }
  for (auto& tray : trays) tray->ask_to_end();
  for (auto& tray : trays) EXPECT_EQ(tray->end(), 0) << tray->err();
}

const std::vector<Case> CASES{
    {"RuntimeFolderThenNone", InTheWay::Nothing, false,
     {{0, Runtime::Private, Outcome::Tray}, {0, Runtime::Unset, Outcome::HandsOver}}},
    {"NoRuntimeFolderThenOne", InTheWay::Nothing, false,
     {{0, Runtime::Unset, Outcome::Tray}, {0, Runtime::Private, Outcome::HandsOver}}},
    {"RuntimeFolderThenTmp", InTheWay::Nothing, false,
     {{0, Runtime::Private, Outcome::Tray}, {0, Runtime::NotPrivate, Outcome::HandsOver}}},
    {"OwnFileInTheWay", InTheWay::OwnFile, false,
     {{0, Runtime::Unset, Outcome::Tray}, {0, Runtime::Unset, Outcome::HandsOver}}},
    {"OwnLinkInTheWay", InTheWay::OwnLink, false,
     {{0, Runtime::Unset, Outcome::Tray}, {0, Runtime::Unset, Outcome::HandsOver}}},
    {"OtherUsersFolderInTheWay", InTheWay::OtherUsersFolder, false, {{0, Runtime::Unset, Outcome::TrayWithoutMark}}},
    {"LongCacheFolderTwoDisplays", InTheWay::Nothing, true,
     {{0, Runtime::Unset, Outcome::Tray},
      {1, Runtime::Unset, Outcome::Tray},
      {1, Runtime::Unset, Outcome::HandsOver},
      {0, Runtime::Unset, Outcome::HandsOver}}},
};

INSTANTIATE_TEST_SUITE_P(Environments, TrayMark, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glw
