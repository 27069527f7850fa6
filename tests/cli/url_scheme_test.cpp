/*
 * Tests the texts that register the glw URL scheme and, off Windows, the registration itself. The
 * pure text builders are checked first: the Windows open command and icon, quoting for the desktop
 * entry's Exec line, and merging the default handler into mimeapps.list. The XdgFolders fixture
 * points both XDG variables into a temporary folder, so register_url_scheme writes its desktop
 * entry and mimeapps.list there. Those tests check that an unchanged registration writes nothing,
 * that FIFOs and oversize files are refused untouched, and that anything at a temporary name is
 * replaced. They also check that a link and a file mode survive, that a full disk leaves no
 * leftovers, and that an unusable folder is an error.
 */
#include <gtest/gtest.h>

#include "platform/detail/url_scheme_texts.hpp"
#include "platform/url_scheme.hpp"
#include "support/blocking_fifo.hpp"
#include "support/full_tmpfs.hpp"
#include "support/test_env.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace glw {
namespace {

TEST(UrlSchemeTexts, OpenCommandEndsOptionsBeforeTheLink) {
  // The executable path is quoted because it holds a space, and "--" comes before "%1" so the link
  // is taken as the argument and never as an option.
  EXPECT_EQ(scheme_open_command("C:\\Program Files\\glintway.exe"), "\"C:\\Program Files\\glintway.exe\" -- \"%1\"");
  // The icon text is the quoted path followed by ",0".
  EXPECT_EQ(scheme_icon_text("C:\\g\\glintway.exe"), "\"C:\\g\\glintway.exe\",0");
}

TEST(UrlSchemeTexts, ExecArgumentsAreQuotedAndEscaped) {
  struct Case {
    std::string arg, expected;
  } cases[] = {
      {"/usr/bin/glintway", R"("/usr/bin/glintway")"},
      {"/opt/my apps/glintway", R"("/opt/my apps/glintway")"},
      // Quote, backquote, dollar and backslash get a backslash, which the string escapes double.
      {"/a\"b", R"("/a\\"b")"},
      {"/a`b$c", R"("/a\\`b\\$c")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/100%/g", R"("/100%%/g")"},
      {"/a\nb\tc", R"("/a\nb\tc")"},
  };
  // Each failure reports the input path, so a broken escape is easy to find.
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_quote(c.arg), c.expected) << c.arg;
  const std::string entry = scheme_desktop_entry("/opt/g w/glintway");
  // The entry's Exec line is the quoted path, then "--" and %u, which the launcher fills with the
  // one link being opened.
  EXPECT_NE(entry.find("\nExec=\"/opt/g w/glintway\" -- %u\n"), std::string::npos) << entry;
  // The MimeType line names the scheme handler type and ends with a semicolon.
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/glw;\n"), std::string::npos) << entry;
}

TEST(UrlSchemeTexts, MimeappsGetsTheDefaultAndKeepsEverythingElse) {
  // This is the one line every case below must end up holding in [Default Applications].
  const std::string ours = "x-scheme-handler/glw=glintway.desktop";
  struct Case {
    std::string before, after;
  } cases[] = {
      {"", "[Default Applications]\n" + ours + "\n"},
      {"[Added Associations]\ntext/plain=ed.desktop\n",
       "[Added Associations]\ntext/plain=ed.desktop\n\n[Default Applications]\n" + ours + "\n"},
      {"[Default Applications]\ntext/html=web.desktop\n\n[Added Associations]\na=b\n",
       "[Default Applications]\ntext/html=web.desktop\n" + ours + "\n\n[Added Associations]\na=b\n"},
      {"[Default Applications]\nx-scheme-handler/glw=other.desktop\ntext/html=web.desktop\n",
       "[Default Applications]\n" + ours + "\ntext/html=web.desktop\n"},
      {"[Default Applications]\nx-scheme-handler/glw-other=x.desktop\n",
       "[Default Applications]\nx-scheme-handler/glw-other=x.desktop\n" + ours + "\n"},
      // Already right: the text comes back untouched, even without a final line feed.
      {"[Default Applications]\n" + ours, "[Default Applications]\n" + ours},
      {"# mine\n[Default Applications]\r\n" + ours + "\r\n", "# mine\n[Default Applications]\r\n" + ours + "\r\n"},
  };
  // The cases cover several rules. Empty text gets a new section. A file without the section gets
  // it appended after a blank line. An existing section gets the line at its end, before the blank
  // line of the next section. A glw entry naming another program is replaced in place. A key that
  // only shares the prefix (glw-other) is left alone. Text that is already right, even with CRLF
  // or no final line feed, comes back byte for byte.
  for (const auto& c : cases) EXPECT_EQ(mimeapps_with_scheme(c.before), c.after) << c.before;
}

#ifndef _WIN32
class XdgFolders : public ::testing::Test {
 protected:
  // Both variables point at folders that do not exist yet, so the first registration must create
  // them, and the real home folder is never touched.
  void SetUp() override {
    test::set_env("XDG_DATA_HOME", (dir / "data").string());
    test::set_env("XDG_CONFIG_HOME", (dir / "config").string());
  }
  test::TempDir dir;
  std::filesystem::path entry() { return dir / "data" / "applications" / "glintway.desktop"; }
  std::filesystem::path mimeapps() { return dir / "config" / "mimeapps.list"; }
};

// true means something was written; false means both files already matched.
TEST_F(XdgFolders, RegistersOnceAndLeavesAnUnchangedRegistrationAlone) {
  EXPECT_EQ(register_url_scheme("/opt/glintway/glintway"), true);
  EXPECT_EQ(test::read_text(entry()), scheme_desktop_entry("/opt/glintway/glintway"));
  EXPECT_EQ(test::read_text(mimeapps()), "[Default Applications]\nx-scheme-handler/glw=glintway.desktop\n");
  // The modification times recorded here are the proof, below, that a second call rewrites
  // nothing.
  const auto entry_time = std::filesystem::last_write_time(entry());
  const auto mime_time = std::filesystem::last_write_time(mimeapps());

  EXPECT_EQ(register_url_scheme("/opt/glintway/glintway"), false);
  EXPECT_EQ(std::filesystem::last_write_time(entry()), entry_time);
  EXPECT_EQ(std::filesystem::last_write_time(mimeapps()), mime_time);

  // A moved executable rewrites the entry; the association stays as it is.
  EXPECT_EQ(register_url_scheme("/home/u/glintway"), true);
  EXPECT_EQ(test::read_text(entry()), scheme_desktop_entry("/home/u/glintway"));
  // The unchanged time shows the association was not rewritten when only the executable path
  // moved.
  EXPECT_EQ(std::filesystem::last_write_time(mimeapps()), mime_time);

  // Another program took the scheme: only mimeapps.list is put back.
  test::write_text(mimeapps(), "[Default Applications]\nx-scheme-handler/glw=other.desktop\n");
  EXPECT_EQ(register_url_scheme("/home/u/glintway"), true);
  EXPECT_EQ(test::read_text(mimeapps()), "[Default Applications]\nx-scheme-handler/glw=glintway.desktop\n");
  // No temporary file is left next to the desktop entry.
  EXPECT_FALSE(std::filesystem::exists(entry().string() + ".tmp"));
}

TEST_F(XdgFolders, AFifoOrAnOversizeFileIsAnErrorAndLeftAlone) {
  struct Case {
    const char* name;
    bool desktop_entry;  // else mimeapps.list
    bool fifo;           // else a regular file over 1 MiB
  } cases[] = {
      {"mimeapps.list a FIFO", false, true},
      {"desktop entry a FIFO", true, true},
      {"mimeapps.list over 1 MiB", false, false},
  };
  // The text is a valid mimeapps section padded with (1<<20)+10 '#' characters, so only its size
  // can be the reason for refusal.
  const std::string big = "[Added Associations]\n" + std::string((1 << 20) + 10, '#') + "\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty folders, so the FIFO or big file from the last case does not
    // carry over.
    std::filesystem::remove_all(dir / "data");
    std::filesystem::remove_all(dir / "config");
    const auto path = c.desktop_entry ? entry() : mimeapps();
    std::filesystem::create_directories(path.parent_path());
    if (c.fifo) ASSERT_TRUE(test::make_fifo(path));
    else test::write_text(path, big);
    // Starting from a value makes has_value() below fail unless registration actually stored an
    // error.
    IoResult<bool> written = false;
    // A registration that opened the FIFO for reading would block forever; this helper reports
    // that instead of hanging the test.
    EXPECT_TRUE(test::returns_without_waiting_on({path}, [&] { written = register_url_scheme("/opt/g/glintway"); }))
        << "registration waited on a FIFO";
    EXPECT_FALSE(written.has_value());
    // The guard keeps error() from being called on a value when the expectation above has already
    // failed.
    if (!written) {
      EXPECT_FALSE(written.error().text.empty());
    }
    // The FIFO is still a FIFO, and the big file is byte for byte what was written.
    if (c.fifo) EXPECT_TRUE(std::filesystem::is_fifo(path));
    else EXPECT_TRUE(test::read_text(path) == big) << "the oversize file was rewritten";
  }
}

// Whatever stands at a temporary name is replaced, never waited on nor written through; a
// folder there is an error that names it.
TEST_F(XdgFolders, WhatStandsAtATemporaryNameIsReplacedOrNamedInTheError) {
  enum class Thing { Fifo, Link, Leftover, Folder };
  struct Case {
    const char* name;
    bool desktop_entry;  // else mimeapps.list
    Thing thing;
  } cases[] = {
      {"a FIFO at the desktop entry's", true, Thing::Fifo},
      {"a FIFO at mimeapps.list's", false, Thing::Fifo},
      {"a link to another file at the desktop entry's", true, Thing::Link},
      {"a half-written file at mimeapps.list's", false, Thing::Leftover},
      {"a folder at the desktop entry's", true, Thing::Folder},
  };
  // The link case points here, and this file must keep "not ours" to show the write did not follow
  // the link.
  const auto other = dir / "other.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "data");
    std::filesystem::remove_all(dir / "config");
    test::write_text(other, "not ours\n");
    // The temporary name is the target path with ".tmp" appended.
    const std::filesystem::path tmp = (c.desktop_entry ? entry() : mimeapps()).string() + ".tmp";
    std::filesystem::create_directories(tmp.parent_path());
    switch (c.thing) {
      case Thing::Fifo: ASSERT_TRUE(test::make_fifo(tmp)); break;
      case Thing::Link: std::filesystem::create_symlink(other, tmp); break;
      case Thing::Leftover: test::write_text(tmp, "[Default Appl"); break;
      // A non-empty folder cannot simply be removed or renamed over.
      case Thing::Folder: std::filesystem::create_directories(tmp / "inside"); break;
    }
    IoResult<bool> written = false;
    EXPECT_TRUE(test::returns_without_waiting_on({tmp}, [&] { written = register_url_scheme("/opt/g/glintway"); }))
        << "registration waited on " << tmp;
    EXPECT_EQ(test::read_text(other), "not ours\n") << "written through the link";
    if (c.thing == Thing::Folder) {
      // rfind(prefix, 0) returns 0 only when the error text starts with the temporary path and ":
      // ". A success yields npos, which fails the check.
      EXPECT_EQ(written ? std::string::npos : written.error().text.rfind(tmp.string() + ": ", 0), 0u)
          << (written ? "written" : written.error().text);
      // The folder and its content are kept.
      EXPECT_TRUE(std::filesystem::is_directory(tmp / "inside"));
      continue;
    }
    // Every case but the folder must succeed and report that it wrote.
    EXPECT_TRUE(written && *written) << (written ? "" : written.error().text);
    // Only regular files are read: a FIFO renamed into place would stall the test.
    const auto regular = [](const std::filesystem::path& p) {
      // symlink_status keeps a link at the final name from counting as the file it points to.
      return std::filesystem::is_regular_file(std::filesystem::symlink_status(p));
    };
    EXPECT_TRUE(regular(entry()) && regular(mimeapps()));
    if (!regular(entry()) || !regular(mimeapps())) continue;
    EXPECT_EQ(test::read_text(entry()), scheme_desktop_entry("/opt/g/glintway"));
    EXPECT_EQ(test::read_text(mimeapps()), "[Default Applications]\nx-scheme-handler/glw=glintway.desktop\n");
    // symlink_status also counts a dangling link, so nothing at all may remain at the temporary
    // name.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp)));
  }
}

// Registering keeps what the user set on mimeapps.list: a link into a dotfiles folder stays a
// link whose target gets the association, and a private file stays private. On a full disk the
// registration fails, and neither a temporary file stays nor the old text goes.
TEST_F(XdgFolders, RegisteringKeepsMimeappsModeAndLinkAndCleansUpAfterAFailure) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    bool link;       // mimeapps.list a link to a dotfiles file
    bool full_disk;  // the config folder a full disk
  } cases[] = {
      {"a private mimeapps.list", false, false},
      {"a link to a private mimeapps.list in a dotfiles folder", true, false},
      {"a full disk", false, true},
  };
  const std::string old_text = "[Added Associations]\ntext/plain=ed.desktop\n";
  // The merge appends the section after a blank line, as in the second mimeapps_with_scheme case.
  const std::string new_text = old_text + "\n[Default Applications]\nx-scheme-handler/glw=glintway.desktop\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "data");
    fs::remove_all(dir / "config");
    fs::remove_all(dir / "dotfiles");
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "dotfiles");
    // The file that holds the text is the dotfiles one in the link case; mimeapps.list is then
    // only a link to it.
    const fs::path target = c.link ? dir / "dotfiles" / "mimeapps.list" : mimeapps();
    if (c.link) fs::create_symlink(target, mimeapps());
    // prepare writes the old text and the 0600 mode. The full-disk case calls it inside the tmpfs
    // callback, so that is where the file is written.
    const auto prepare = [&] {
      test::write_text(target, old_text);
      fs::permissions(target, fs::perms(0600));
    };
    // This walks the whole temporary folder, dotfiles included, and collects every ".tmp" path
    // left anywhere.
    const auto leftovers = [&] {
      std::vector<std::string> found;
      for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        if (e.path().extension() == ".tmp") found.push_back(e.path().string());
      return found;
    };
    IoResult<bool> written = false;
    if (c.full_disk) {
      // The old file takes the disk's one page.
      const auto failed = test::on_small_tmpfs(dir / "config", [&] {
        prepare();
        written = register_url_scheme("/opt/g/glintway");
        // The checks run inside the callback, while the small disk is still in place.
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        EXPECT_EQ(test::read_text(mimeapps()), old_text);
      });
      if (failed) {
        // A small disk that cannot be set up is a test failure only when running as root (euid 0);
        // otherwise the case is skipped.
        if (::geteuid() == 0) ADD_FAILURE() << "no full disk to register on: " << *failed;
        continue;
      }
      EXPECT_FALSE(written.has_value());
      continue;
    }
    prepare();
    written = register_url_scheme("/opt/g/glintway");
    EXPECT_TRUE(written && *written) << (written ? "" : written.error().text);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // The link is still a link, and a plain file is still a plain file.
    EXPECT_EQ(fs::symlink_status(mimeapps()).type(), c.link ? fs::file_type::symlink : fs::file_type::regular);
    EXPECT_EQ(test::read_text(target), new_text);
    // Masking with perms::all compares only the permission bits, which must still be 0600.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0600));
  }
}

TEST_F(XdgFolders, AnUnwritableFolderIsAnError) {
  // A plain file at data means the applications folder under it cannot be created.
  test::write_text(dir / "data", "a file where a folder belongs");
  const auto written = register_url_scheme("/opt/glintway/glintway");
  ASSERT_FALSE(written.has_value());
  EXPECT_FALSE(written.error().text.empty());
}
#endif

}  // namespace
}  // namespace glw
