/*
 * Tests the settings text format and its file handling. render_config turns Settings into `key =
 * value` lines. parse_config turns text back into Settings plus line-numbered warnings.
 * read_config_file adds reading from disk, with a size cap and path-prefixed warnings.
 * write_config_file and save_settings replace the file through a temporary file. The cases cover
 * value ranges, the line rules, warning limits, odd things at the file names, permission bits,
 * links, and failed saves.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "app/settings.hpp"
#include "support/blocking_fifo.hpp"
#include "support/full_tmpfs.hpp"
#include "support/test_env.hpp"

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace glw {
namespace {

// The exact text render_config gives for a default Settings. Parsing it back must give the
// defaults with no warning, so both directions are pinned to this one string.
constexpr const char* DEFAULT_FILE =
    "# glintway settings, rewritten when they change in the app.\n"
    "# A value that does not parse or is out of range falls back to its default.\n"
    "\n"
    "monitor = 0\n"
    "fps_cap = 144\n"
    "bitrate_kbps = 0\n"
    "codec = hevc\n"
    "chroma = 420\n"
    "port = 47777\n"
    "vsync = 0\n"
    "log_level = info\n"
    "lang = system\n"
    "fec_percent = 10\n"
    "max_bitrate_kbps = 0\n"
    "audio = 1\n"
    "audio_exclude = \n"
    "volume = 100\n";

std::string invalid(int line, const std::string& key, const std::string& value) {
  return "line " + std::to_string(line) + ": `" + key + " = " + value + "` is not a valid value; using the default";
}

TEST(Settings, RendersTheDefaultsExactly) { EXPECT_EQ(render_config(Settings{}), DEFAULT_FILE); }

TEST(Settings, EmptyTextGivesDefaults) {
  auto r = parse_config("");
  EXPECT_EQ(r.settings, Settings{});
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(parse_config(DEFAULT_FILE).settings, Settings{});
  EXPECT_TRUE(parse_config(DEFAULT_FILE).warnings.empty());
}

// Each bad value must leave every setting at its default and give exactly one warning that quotes
// the value as written. Zero is accepted for bitrate_kbps only as the literal "0": "00" and "+0"
// are refused. A trailing `# remark` is not stripped from a value, and an empty port is refused.
TEST(Settings, RefusesValuesOutsideTheirRange) {
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"port", "0"},           {"port", "65536"},         {"fps_cap", "0"},       {"fps_cap", "481"},
      {"monitor", "64"},       {"volume", "101"},         {"fec_percent", "51"},  {"bitrate_kbps", "1999"},
      {"bitrate_kbps", "500001"}, {"bitrate_kbps", "00"}, {"bitrate_kbps", "+0"}, {"max_bitrate_kbps", "500001"},
      {"codec", "h264"},       {"chroma", "444"},         {"vsync", "true"},      {"audio", "yes"},
      {"log_level", "verbose"}, {"lang", "fr"},           {"port", "-1"},         {"port", ""},
      {"port", "47777 # remark"}, {"volume", "+"},
  };
  for (const auto& c : cases) {
    auto r = parse_config(std::string("# comment\n\n") + c.key + " = " + c.value + "\n");
    EXPECT_EQ(r.settings, Settings{}) << c.key << " = " << c.value;
    ASSERT_EQ(r.warnings.size(), 1u) << c.key << " = " << c.value;
    EXPECT_EQ(r.warnings[0], invalid(3, c.key, c.value));
  }
}

// Every key at its upper bound, or at a keyword spelled in capitals. Keyword values match
// regardless of case, and a leading plus is accepted on a number ("+480").
TEST(Settings, AcceptsEveryKeyAtItsBounds) {
  auto r = parse_config(
      "monitor = 63\nfps_cap = +480\nbitrate_kbps = 500000\ncodec = HEVC\nchroma = 420\nport = 65535\n"
      "vsync = 1\nlog_level = TRACE\nlang = ZH\nfec_percent = 50\nmax_bitrate_kbps = 500000\naudio = 0\n"
      "audio_exclude = My Game.exe\nvolume = 0\n");
  EXPECT_TRUE(r.warnings.empty());
  const Settings& s = r.settings;
  EXPECT_EQ(s.monitor, 63u);
  EXPECT_EQ(s.fps_cap, 480u);
  EXPECT_EQ(s.bitrate_kbps, 500000u);
  EXPECT_EQ(s.port, 65535);
  EXPECT_TRUE(s.vsync);
  EXPECT_EQ(s.log_level, LogLevel::Trace);
  EXPECT_EQ(s.lang, LanguageChoice::Chinese);
  EXPECT_EQ(s.fec_percent, 50);
  EXPECT_EQ(s.max_bitrate_kbps, 500000u);
  EXPECT_FALSE(s.audio);
  EXPECT_EQ(s.audio_exclude, "My Game.exe");
  EXPECT_EQ(s.volume, 0);
  // Lower bounds: 2000 is the smallest nonzero bitrate, since 1999 is refused above. 1 is the
  // smallest fps_cap and port.
  auto low = parse_config("bitrate_kbps = 2000\nfps_cap = 1\nport = 1\nlang = en\nlog_level = off\n").settings;
  EXPECT_EQ(low.bitrate_kbps, 2000u);
  EXPECT_EQ(low.lang, LanguageChoice::English);
  EXPECT_EQ(low.log_level, LogLevel::Off);
}

// A leading UTF-8 byte order mark is skipped and CRLF endings are accepted. Keys are
// case-sensitive: `LANG` sets nothing. Unknown keys are ignored without a warning, and only a line
// with no "=" or a refused value warns.
TEST(Settings, ParsesLinesLikeTheFileFormatSays) {
  auto r = parse_config(
      "\xEF\xBB\xBF# first\r\n"
      "LANG = zh\r\n"            // not a key of ours: ignored
      "volume\r\n"              // line 3: no "="
      "bitrate_kbps = 0\r\n"
      "lang =\r\n"
      "  audio_exclude =  Discord Canary.exe  \r\n"
      "port = 1000\n"
      "port = x\n"              // line 8: invalid, keeps 1000
      "unknown = 1\n"
      "volume = 55");           // no final line feed
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_EQ(r.warnings[0], "line 3: not `key = value`");
  EXPECT_EQ(r.warnings[1], invalid(8, "port", "x"));
  // `lang =` with an empty value gives no warning and leaves FollowWindows, and `LANG = zh` did
  // not set Chinese.
  EXPECT_EQ(r.settings.lang, LanguageChoice::FollowWindows);
  // A bitrate of 0 is stored as no value at all, not as zero.
  EXPECT_EQ(r.settings.bitrate_kbps, std::nullopt);
  // Spaces around a value are trimmed, but the space inside "Discord Canary.exe" stays.
  EXPECT_EQ(r.settings.audio_exclude, "Discord Canary.exe");
  EXPECT_EQ(r.settings.port, 1000);
  EXPECT_EQ(r.settings.volume, 55);
  // An empty audio_exclude is stored as no value rather than as an empty string.
  EXPECT_EQ(parse_config("audio_exclude =\n").settings.audio_exclude, std::nullopt);
  // When a key repeats, the last valid line wins. An invalid later line, as with `port = x` above,
  // keeps the earlier value.
  EXPECT_EQ(parse_config("port = 2\nport = 3\n").settings.port, 3);
}

// save_settings and load_settings use config_path(), which is LOCALAPPDATA/glintway/config.ini.
// Pointing LOCALAPPDATA at a fresh folder keeps the test away from real settings.
TEST(Settings, SaveAndLoadRoundTrip) {
  test::TempDir dir;
  test::set_env("LOCALAPPDATA", dir.path().string());
  Settings s;
  s.monitor = 2;
  s.bitrate_kbps = 25000;
  s.port = 5000;
  s.lang = LanguageChoice::English;
  s.log_level = LogLevel::Debug;
  s.audio_exclude = "game.exe";
  s.volume = 7;
  ASSERT_TRUE(save_settings(s).has_value());
  const auto path = dir / "glintway" / "config.ini";
  EXPECT_EQ(config_path(), path);
  auto loaded = load_settings();
  EXPECT_TRUE(loaded.warnings.empty());
  EXPECT_EQ(loaded.settings, s);
  // Only config.ini remains: no temporary file is left behind.
  int files = 0;
  // Only regular files are counted, so a count of one means the temporary file was renamed onto
  // config.ini or removed.
  for (auto& e : std::filesystem::directory_iterator(dir / "glintway")) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

// Line feed, carriage return and the control byte are dropped from the rendered value. The
// embedded `port = 1` therefore stays part of the audio_exclude line, and the port parses back as
// its default of 47777.
TEST(Settings, NeverWritesLineBreaksFromAValue) {
  Settings s;
  s.audio_exclude = "evil.exe\nport = 1\r\x01";
  const std::string text = render_config(s);
  EXPECT_NE(text.find("audio_exclude = evil.exeport = 1\n"), std::string::npos);
  auto back = parse_config(text);
  EXPECT_TRUE(back.warnings.empty());
  EXPECT_EQ(back.settings.port, 47777);
}

TEST(Settings, ReadingProblemsBecomeWarnings) {
  test::TempDir dir;
  // A missing file is not a problem: it gives the defaults without any warning.
  EXPECT_TRUE(read_config_file(dir / "missing.ini").warnings.empty());
  test::write_text(dir / "bad.ini", "port = 1\n\xFF\xFE\n");
  auto bad = read_config_file(dir / "bad.ini");
  // Bytes that are not valid UTF-8 reject the whole file, so even the valid `port = 1` line is
  // lost.
  EXPECT_EQ(bad.settings, Settings{});
  ASSERT_EQ(bad.warnings.size(), 1u);
  EXPECT_EQ(bad.warnings[0], "reading " + (dir / "bad.ini").string() + ": stream did not contain valid UTF-8");
  auto folder = read_config_file(dir.path());
  ASSERT_EQ(folder.warnings.size(), 1u);
  EXPECT_EQ(folder.warnings[0].rfind("reading " + dir.path().string() + ": ", 0), 0u);
  test::write_text(dir / "w.ini", "fps_cap = 0\n");
  auto w = read_config_file(dir / "w.ini");
  ASSERT_EQ(w.warnings.size(), 1u);
  // Parse warnings from a file carry the file's path as a prefix, ahead of the line number.
  EXPECT_EQ(w.warnings[0], (dir / "w.ini").string() + ": " + invalid(1, "fps_cap", "0"));
}

// Reads on a thread of its own, so that a read that blocks fails the test instead of hanging
// it; `unblock` then releases the reader.
LoadedSettings read_without_hanging(const std::filesystem::path& path, const std::function<void()>& unblock = {}) {
  // std::launch::async forces a thread of its own. get() below still waits for that thread, which
  // is why unblock runs first when the wait times out.
  auto done = std::async(std::launch::async, [path] { return read_config_file(path); });
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "reading " << path << " blocked";
    if (unblock) unblock();
  }
  return done.get();
}

// A directory, the null device, an endless device, or a FIFO with no writer must each give the
// defaults and one "not a regular file" warning, without the reader blocking or reading forever.
TEST(Settings, APathThatIsNotARegularFileGivesTheDefaultsAndOneWarning) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::function<void()> unblock;
  };
  std::vector<Case> cases;
  std::filesystem::create_directories(dir / "folder" / "config.ini");
  cases.push_back({"a directory", dir / "folder" / "config.ini", {}});
#ifdef _WIN32
  cases.push_back({"the null device", "\\\\.\\NUL", {}});
#else
  // An endless device behind the usual name.
  std::filesystem::create_directories(dir / "zero");
  std::filesystem::create_symlink("/dev/zero", dir / "zero" / "config.ini");
  cases.push_back({"/dev/zero", dir / "zero" / "config.ini", {}});
  // A FIFO that nobody writes.
  std::filesystem::create_directories(dir / "fifo");
  const auto fifo = dir / "fifo" / "config.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening the FIFO for writing releases a reader stuck in its open. Closing it at once then
  // gives that reader end of file.
  cases.push_back({"a FIFO", fifo, [fifo] {
                     const int fd = ::open(fifo.c_str(), O_WRONLY);
                     if (fd >= 0) ::close(fd);
                   }});
#endif
  for (const auto& c : cases) {
    const auto r = read_without_hanging(c.path, c.unblock);
    EXPECT_EQ(r.settings, Settings{}) << c.name;
    ASSERT_EQ(r.warnings.size(), 1u) << c.name;
    EXPECT_EQ(r.warnings[0].rfind("reading " + c.path.string() + ": ", 0), 0u) << r.warnings[0];
    EXPECT_NE(r.warnings[0].find("not a regular file"), std::string::npos) << r.warnings[0];
  }
}

TEST(Settings, ReadsTheFirstMebibyteOnlyAndSaysSo) {
  test::TempDir dir;
  const auto path = dir / "config.ini";
  {
    std::ofstream f(path, std::ios::binary);
    f << "volume = 7\n";
    // "# " is two bytes, the 61 x's add 61 and the line feed one, which makes 64.
    const std::string comment = "# " + std::string(61, 'x') + "\n";  // 64 bytes
    // 16384 lines of 64 bytes are exactly 1048576 bytes. After the 11-byte volume line, the 1 MiB
    // cut therefore falls 11 bytes before the end of the last comment line.
    for (int i = 0; i < 16384; ++i) f << comment;  // the first MiB ends after these
    f << "port = 1234\n";  // beyond it: never read
  }
  const auto r = read_config_file(path);
  EXPECT_EQ(r.settings.volume, 7);
  EXPECT_EQ(r.settings.port, 47777);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0], "reading " + path.string() + ": larger than 1 MiB; only its first 1 MiB is read");

  // A cut through a line (and a character) leaves that line out instead of misreading it.
  {
    std::ofstream f(path, std::ios::binary);
    // 10 bytes of the lang line, plus 1048547 '#' and a line feed, bring the next line's start to
    // byte 1048558. Its 16-byte key part ends at 1048574, so the 3-byte character starts there and
    // its last byte, at 1048576, is past the cut.
    f << "lang = zh\n" << std::string(1048576 - 29, '#') << "\n";
    f << "audio_exclude = \xE4\xB8\xAD\xE6\x96\x87.exe\n";  // crosses the limit inside a character
  }
  const auto cut = read_config_file(path);
  EXPECT_EQ(cut.settings.lang, LanguageChoice::Chinese);
  EXPECT_EQ(cut.settings.audio_exclude, std::nullopt);
  // The cut, partly read line is dropped without an invalid UTF-8 warning, so the size warning
  // stays the only one.
  EXPECT_EQ(cut.warnings.size(), 1u);
}

// After a hundred warnings, the rest become one summary line: 250 bad lines give 100 warnings plus
// "… and 150 more".
TEST(Settings, KeepsAHundredWarningsThenCountsTheRest) {
  std::string text;
  for (int i = 0; i < 250; ++i) text += "nonsense\n";
  text += "volume = 9\n";
  const auto r = parse_config(text);
  EXPECT_EQ(r.settings.volume, 9);  // lines after the hundredth warning still count
  ASSERT_EQ(r.warnings.size(), 101u);
  EXPECT_EQ(r.warnings[99], "line 100: not `key = value`");
  EXPECT_EQ(r.warnings[100], "\u2026 and 150 more");
}

// A hundred megabytes of bad lines cost the first mebibyte's reading and a bounded list.
TEST(Settings, AHugeFileOfBadLinesGivesTheDefaultsAndABoundedList) {
  test::TempDir dir;
  const auto path = dir / "config.ini";
  {
    std::ofstream f(path, std::ios::binary);
    const std::string block = [] {
      std::string b;
      // The line is 31 characters plus its line feed. A 4096-line block is then 131072 bytes, and
      // exactly eight blocks make 1 MiB.
      for (int i = 0; i < 4096; ++i) b += "bad line without an equals sign\n";  // 32 bytes each
      return b;
    }();
    for (std::size_t written = 0; written < 100u * 1000 * 1000; written += block.size()) f << block;
  }
  const auto r = read_config_file(path);
  EXPECT_EQ(r.settings, Settings{});
  // 1 MiB holds exactly 32768 of these lines, all read whole. That gives the size warning, then a
  // hundred line warnings, then a summary for the other 32668, which is 102 entries.
  ASSERT_EQ(r.warnings.size(), 102u);
  EXPECT_NE(r.warnings[0].find("larger than 1 MiB"), std::string::npos) << r.warnings[0];
  // The size warning is not counted among the hundred, and the summary also carries the path
  // prefix.
  EXPECT_EQ(r.warnings[101], path.string() + ": \u2026 and " + std::to_string(32768 - 100) + " more");
}

TEST(Settings, SaveReportsAFailingStepAndKeepsTheOldFile) {
  test::TempDir dir;
  test::write_text(dir / "config.ini", "volume = 3\n");
  // A folder where the file should go makes the rename fail.
  std::filesystem::create_directories(dir / "sub" / "config.ini");
  // A folder cannot be replaced by the rename, so the save reports failure instead of succeeding.
  EXPECT_FALSE(write_config_file(Settings{}, dir / "sub" / "config.ini").has_value());
  test::write_text(dir / "blocker", "x");
  // "blocker" is a regular file, so no config.ini can be made below it.
  EXPECT_FALSE(write_config_file(Settings{}, dir / "blocker" / "config.ini").has_value());
  // A neighbouring config.ini is left as it was by both failed saves.
  EXPECT_EQ(test::read_text(dir / "config.ini"), "volume = 3\n");
}

// Saving writes a temporary file of its own, config.ini.<process id>.tmp, and renames it over
// config.ini. Whatever stands at either name is replaced without being opened, so neither a FIFO
// stalls the save nor a link has the settings written through it; a folder is an error that
// names it, and the old config.ini stays.
TEST(Settings, SavingReplacesWhatStandsInItsWayOrNamesItInTheError) {
  test::TempDir dir;
  const auto path = dir / "glintway" / "config.ini";
#ifdef _WIN32
  const int pid = _getpid();
#else
  const int pid = ::getpid();
#endif
  // The temporary name follows the pattern config.ini.<pid>.tmp, for example config.ini.4242.tmp
  // for process 4242.
  const std::filesystem::path tmp = path.string() + "." + std::to_string(pid) + ".tmp";
  enum class Thing { Fifo, Link, Folder };
  struct Case {
    const char* name;
    std::filesystem::path at;
    Thing thing;
  };
  std::vector<Case> cases{
      {"a folder at the temporary name", tmp, Thing::Folder},
      {"a folder at config.ini", path, Thing::Folder},
  };
#ifndef _WIN32
  cases.push_back({"a FIFO at the temporary name", tmp, Thing::Fifo});
  cases.push_back({"a FIFO at config.ini", path, Thing::Fifo});
  cases.push_back({"a link to another file at the temporary name", tmp, Thing::Link});
#endif
  Settings s;
  s.volume = 42;
  s.port = 5000;
  const auto other = dir / "other.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "glintway");
    std::filesystem::create_directories(dir / "glintway");
    test::write_text(other, "not ours\n");
    // An old config.ini is written only when the obstacle stands at the temporary name, so its
    // text can be checked to survive a failed save.
    const bool old_file = c.at != path;
    if (old_file) test::write_text(path, "volume = 3\n");
    switch (c.thing) {
      case Thing::Folder: std::filesystem::create_directories(c.at / "inside"); break;
#ifndef _WIN32
      case Thing::Fifo: ASSERT_TRUE(test::make_fifo(c.at)); break;
      case Thing::Link: std::filesystem::create_symlink(other, c.at); break;
#else
      default: break;
#endif
    }
    IoResult<void> saved;
    const auto save = [&] { saved = write_config_file(s, path); };
#ifdef _WIN32
    save();
#else
    // This fails if the save blocks on the obstacle, which for a FIFO would mean it had been
    // opened.
    EXPECT_TRUE(test::returns_without_waiting_on({c.at}, save)) << "saving waited on " << c.at;
#endif
    EXPECT_EQ(test::read_text(other), "not ours\n") << "written through the link";
    if (c.thing == Thing::Folder) {
      // A failed save must name the folder at the start of its error text. If the save succeeded,
      // npos is compared with 0 and the check fails.
      EXPECT_EQ(saved ? std::string::npos : saved.error().text.rfind(c.at.string() + ": ", 0), 0u)
          << (saved ? "saved" : saved.error().text);
      EXPECT_TRUE(std::filesystem::is_directory(c.at / "inside"));
      if (old_file) {
        EXPECT_EQ(test::read_text(path), "volume = 3\n");
      } else {
        // With the folder at config.ini, the temporary file written for that save must have been
        // removed after the rename failed.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp))) << "the failed save's file stayed";
      }
      continue;
    }
    EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error().text);
    // symlink_status does not follow links, so this shows config.ini ended up as a regular file
    // itself.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    const auto loaded = read_config_file(path);
    EXPECT_EQ(loaded.settings, s);
    EXPECT_TRUE(loaded.warnings.empty());
    // After a successful save, the rename has taken the temporary name away, and so also whatever
    // first stood there.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp)));
  }
}

#ifndef _WIN32
// The temporary files anywhere below `dir`.
std::vector<std::string> temporary_files(const std::filesystem::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.path().extension() == ".tmp") found.push_back(e.path().string());
  return found;
}

// A save keeps what the user set on the file: its permission bits, and a link (a dotfiles setup)
// stays a link whose final target gets the new text. A save that fails leaves no temporary file
// and the old text in place.
TEST(Settings, SavingKeepsTheFilesModeAndLinksAndCleansUpAfterAFailure) {
  namespace fs = std::filesystem;
  // Each Setup decides what config.ini is before the save and where its text finally lands.
  // `saves` tells whether the save must succeed.
  enum class Setup { File, AbsoluteLink, RelativeLinkChain, DanglingLink, FolderAtTheTarget, FullDisk };
  struct Case {
    const char* name;
    Setup setup;
    // perms::none means no old file exists at the target, as with the dangling link and the
    // folder.
    fs::perms mode;  // of the file the save replaces
    bool saves;
  } cases[] = {
      {"a private file", Setup::File, fs::perms(0600), true},
      {"a file the group may read", Setup::File, fs::perms(0640), true},
      {"a link to a private file in a dotfiles folder", Setup::AbsoluteLink, fs::perms(0600), true},
      {"a relative link to a relative link", Setup::RelativeLinkChain, fs::perms(0640), true},
      {"a link to a file not made yet", Setup::DanglingLink, fs::perms::none, true},
      {"a link to a folder", Setup::FolderAtTheTarget, fs::perms::none, false},
      {"a full disk", Setup::FullDisk, fs::perms(0600), false},
  };
  Settings s;
  s.volume = 42;
  s.port = 5000;
  const std::string old_text = "volume = 3\n";
  // Holds the reason no small disk could be mounted, so that the test is skipped only after every
  // other case has run.
  std::optional<std::string> no_full_disk;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto path = dir / "glintway" / "config.ini";
    const auto dotfiles = dir / "dotfiles";
    fs::create_directories(path.parent_path());
    fs::create_directories(dotfiles);
    // Where the text ends up: config.ini itself, or the last target of its links.
    fs::path target = dotfiles / "glintway.ini";
    switch (c.setup) {
      case Setup::File:
      // With no link, the text lands in config.ini itself.
      case Setup::FullDisk: target = path; break;
      case Setup::AbsoluteLink: fs::create_symlink(target, path); break;
      case Setup::RelativeLinkChain:
        // Each relative link resolves from its own folder: config.ini leads to
        // ../dotfiles/current.ini, which leads to glintway.ini beside it.
        fs::create_symlink("glintway.ini", dotfiles / "current.ini");
        fs::create_symlink("../dotfiles/current.ini", path);
        break;
      case Setup::DanglingLink: fs::create_symlink(target, path); break;
      case Setup::FolderAtTheTarget:
        fs::create_directories(target / "inside");
        fs::create_symlink(target, path);
        break;
    }
    const auto prepare = [&] {
      // Writing the old text and setting its mode only where a mode is given keeps the dangling
      // link dangling and the folder a folder.
      if (c.mode == fs::perms::none) return;
      test::write_text(target, old_text);
      fs::permissions(target, c.mode);
    };
    IoResult<void> saved;
    if (c.setup == Setup::FullDisk) {
      // config.ini takes the disk's one page: the save's own file finds no room.
      const auto failed = test::on_small_tmpfs(path.parent_path(), [&] {
        prepare();
        saved = write_config_file(s, path);
        // These checks run inside the lambda, while the full disk is still mounted.
        EXPECT_EQ(temporary_files(path.parent_path()), std::vector<std::string>{});
        EXPECT_EQ(test::read_text(path), old_text);
      });
      if (failed) {
        // Only root may mount; as root, not getting one is a fault of the test.
        if (::geteuid() == 0) ADD_FAILURE() << "no full disk to save to: " << *failed;
        else no_full_disk = *failed;
        continue;
      }
    } else {
      prepare();
      saved = write_config_file(s, path);
    }
    EXPECT_EQ(saved.has_value(), c.saves) << (saved ? "saved" : saved.error().text);
    // No temporary file may remain anywhere, including in the dotfiles folder a link points to.
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
    if (c.setup == Setup::FullDisk) continue;
    // Links stay links.
    EXPECT_EQ(fs::symlink_status(path).type(),
              c.setup == Setup::File ? fs::file_type::regular : fs::file_type::symlink);
    if (!c.saves) {
      // The save that failed on the folder left that folder and its content in place.
      EXPECT_TRUE(fs::is_directory(target / "inside"));
      continue;
    }
    if (!fs::is_regular_file(fs::symlink_status(target))) {
      ADD_FAILURE() << target << " is no file";
      continue;
    }
    const auto loaded = read_config_file(path);
    EXPECT_EQ(loaded.settings, s);
    EXPECT_TRUE(loaded.warnings.empty());
    if (c.mode != fs::perms::none) {
      // Masked with perms::all, the mode must match the old file's. For example, 0640 stays 0640
      // rather than taking the mode of a newly made file.
      EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, c.mode);
    }
  }
  // The skip comes after the loop, so every case that needs no mount has already been checked.
  if (no_full_disk) GTEST_SKIP() << "the full disk needs root: " << *no_full_disk;
}
#endif

}  // namespace
}  // namespace glw
