/*
 * Checks the command-line parser against tables of argument lists: each usage error must produce
 * its exact message, and each accepted list must equal an Args built from default Settings with
 * only the named fields changed. Further tests cover defaults read from a Settings, the
 * whole-number rule, the host bitrate clamp against the encoder's top, the collection of argv, the
 * finding and in-place blanking of share tokens, and the usage text's exact layout. Expected
 * values are built through small helpers so each case states only what differs from the defaults.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "app/args.hpp"
#include "cli_cases.hpp"
#include "platform/process_args.hpp"
#include "proto/token_text.hpp"

namespace glw {
namespace {

using test::DIRECT_LINK;
using test::JOIN_LINK;
using test::TOKEN;
using test::WEB_LINK;

// Brackets each argument so empty values and spaces show in failure messages; {"--fps", ""} prints
// as "[--fps][]".
std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

TEST(ParseArgs, EveryUsageErrorHasItsMessage) {
  for (const auto& c : test::usage_error_cases()) {
    const auto parsed = parse_args(c.args, Settings{});
    ASSERT_FALSE(parsed.has_value()) << joined(c.args);
    EXPECT_EQ(parsed.error(), c.message) << joined(c.args);
  }
}

// The dereference relies on TOKEN being 32 hex digits.
ShareToken token() { return *parse_token_hex(TOKEN); }

// The default Args, which an argument list with no mode option must equal.
Args tray() { return Args{}; }
// Args of one mode: its options from the default settings, then edited.
template <class Options>
Args with_mode(Options options, const std::function<void(Options&)>& edit, const std::function<void(Args&)>& edit_args) {
  // Applies the option edit first, then stores the mode, then runs the Args edit. edit is always
  // called, while an empty edit_args is skipped.
  Args a;
  edit(options);
  a.mode = options;
  if (edit_args) edit_args(a);
  return a;
}
// Starts from the options the default Settings give, so expected values differ only by the edit.
Args host(const std::function<void(HostOptions&)>& edit, const std::function<void(Args&)>& edit_args = {}) {
  return with_mode(host_options_from(Settings{}), edit, edit_args);
}
Args viewer(const std::function<void(ViewerOptions&)>& edit, const std::function<void(Args&)>& edit_args = {}) {
  return with_mode(viewer_options_from(Settings{}), edit, edit_args);
}

struct OkCase {
  std::vector<std::string> args;
  Args expected;
};

TEST(ParseArgs, OptionsLandInTheirFieldsAndChooseTheMode) {
  const Invite room = Invite::room(token());
  const Invite direct = Invite::direct_to(*parse_socket_addr("192.168.1.5:47777"), token());
  // Clears the target, which is what a --viewer without an address yields.
  const auto none = [](ViewerOptions& v) { v.target = std::optional<Invite>(); };
  // The later value of a repeated option wins: "--fps 30 --fps +0060" gives 60. An option's value
  // is taken even when it looks like an option, as with --trace --mute. --drop percentages become
  // parts per million: 0.01 gives 100, 50 gives 500000, and 0.00005 rounds up to 1. "-0", NaN and
  // 1e-400 leave it at 0.
  const std::vector<OkCase> cases = {
      // The tray app: no arguments, or only --console and --log-level.
      {{}, tray()},
      {{"--console"}, [] { Args a; a.console = true; return a; }()},
      {{"--log-level", "DEBUG", "--console"}, [] { Args a; a.log_level = LogLevel::Debug; a.console = true; return a; }()},
      {{"--log-level", "off"}, [] { Args a; a.log_level = LogLevel::Off; return a; }()},
      {{"--log-level", "trace", "--log-level", "Warn"}, [] { Args a; a.log_level = LogLevel::Warn; return a; }()},
      // Common options without a target start a host.
      {{"--monitor", "3"}, host([](HostOptions& h) { h.monitor = 3; })},
      {{"--trace", "t.csv"}, host([](HostOptions& h) { h.trace = "t.csv"; })},
      {{"--trace", "--mute"}, host([](HostOptions& h) { h.trace = "--mute"; })},
      {{"--duration", "0"}, host([](HostOptions&) {}, [](Args& a) { a.duration = 0; })},
      {{"--duration", "18446744073709551615"},
       host([](HostOptions&) {}, [](Args& a) { a.duration = 18446744073709551615ull; })},
      {{"--monitor", "18446744073709551615"},
       host([](HostOptions& h) { h.monitor = static_cast<std::size_t>(18446744073709551615ull); })},
      // Host options and their value rules.
      {{"--fps", "0"}, host([](HostOptions& h) { h.fps = 0u; })},
      {{"--fps", "30", "--fps", "+0060"}, host([](HostOptions& h) { h.fps = 60u; })},
      {{"--fps", "4294967295"}, host([](HostOptions& h) { h.fps = 4294967295u; })},
      {{"--bitrate", "1"}, host([](HostOptions& h) { h.bitrate_kbps = 1u; })},
      {{"--port", "0"}, host([](HostOptions& h) { h.port = 0; })},
      {{"--port", "65535"}, host([](HostOptions& h) { h.port = 65535; })},
      {{"--bind", "10.0.0.1"}, host([](HostOptions& h) { h.bind = *parse_ip_addr("10.0.0.1"); })},
      {{"--bind", "fd7a:115c:a1e0::1"}, host([](HostOptions& h) { h.bind = *parse_ip_addr("fd7a:115c:a1e0::1"); })},
      {{"--fec", "+7"}, host([](HostOptions& h) { h.fec_percent = 7; })},
      {{"--fec", "0"}, host([](HostOptions& h) { h.fec_percent = 0; })},
      {{"--fec", "50"}, host([](HostOptions& h) { h.fec_percent = 50; })},
      {{"--no-audio"}, host([](HostOptions& h) { h.audio = false; })},
      {{"--audio-exclude", ""}, host([](HostOptions& h) { h.audio_exclude = ""; })},
      {{"--audio-exclude", "Discord.exe", "--console"},
       host([](HostOptions& h) { h.audio_exclude = "Discord.exe"; }, [](Args& a) { a.console = true; })},
      // Links, in every form and letter case of the scheme.
      {{JOIN_LINK}, viewer([&](ViewerOptions& v) { v.target = room; })},
      {{"GLW://JOIN/" + TOKEN}, viewer([&](ViewerOptions& v) { v.target = room; })},
      {{WEB_LINK}, viewer([&](ViewerOptions& v) { v.target = room; })},
      {{"HTTPS" + WEB_LINK.substr(5)}, viewer([&](ViewerOptions& v) { v.target = room; })},
      {{DIRECT_LINK}, viewer([&](ViewerOptions& v) { v.target = direct; })},
      {{"--", DIRECT_LINK}, viewer([&](ViewerOptions& v) { v.target = direct; })},
      // --viewer: alone, before an option, with an address and token, and before a link.
      {{"--viewer"}, viewer(none)},
      {{"--viewer", "--mute"}, viewer([&](ViewerOptions& v) { none(v); v.mute = true; })},
      {{"--viewer", "192.168.1.5:47777", TOKEN}, viewer([&](ViewerOptions& v) { v.target = direct; })},
      {{JOIN_LINK, "--viewer"}, viewer(none)},
      {{"--viewer", JOIN_LINK}, viewer([&](ViewerOptions& v) { v.target = room; })},
      {{"--viewer", "--", JOIN_LINK}, viewer([&](ViewerOptions& v) { v.target = room; })},
      // Viewer options and the common options beside a target.
      {{"--fullscreen", JOIN_LINK}, viewer([&](ViewerOptions& v) { v.target = room; v.windowed = false; })},
      {{"--fullscreen", "--windowed", "--viewer"}, viewer(none)},
      {{"--max-bitrate", "8000", "--viewer"}, viewer([&](ViewerOptions& v) { none(v); v.max_bitrate_kbps = 8000; })},
      {{"--mute", JOIN_LINK}, viewer([&](ViewerOptions& v) { v.target = room; v.mute = true; })},
      {{"--drop", "0.01", JOIN_LINK}, viewer([&](ViewerOptions& v) { v.target = room; v.drop_ppm = 100; })},
      {{"--drop", "50", JOIN_LINK}, viewer([&](ViewerOptions& v) { v.target = room; v.drop_ppm = 500000; })},
      {{"--drop", "+2.5e-1", JOIN_LINK}, viewer([&](ViewerOptions& v) { v.target = room; v.drop_ppm = 2500; })},
      {{"--drop", "0.00005", JOIN_LINK}, viewer([&](ViewerOptions& v) { v.target = room; v.drop_ppm = 1; })},
      {{"--drop", "-0", JOIN_LINK}, viewer([&](ViewerOptions& v) { v.target = room; })},
      {{"--drop", "NaN", JOIN_LINK}, viewer([&](ViewerOptions& v) { v.target = room; })},
      {{"--drop", "1e-400", JOIN_LINK}, viewer([&](ViewerOptions& v) { v.target = room; })},
      {{"--monitor", "2", "--trace", "v.csv", JOIN_LINK},
       viewer([&](ViewerOptions& v) { v.target = room; v.monitor = 2; v.trace = "v.csv"; })},
      {{"--duration", "5", "--viewer", "--console"},
       viewer(none, [](Args& a) { a.duration = 5; a.console = true; })},
  };
  // Each list must parse and compare equal to its expected Args as a whole.
  for (const auto& c : cases) {
    const auto parsed = parse_args(c.args, Settings{});
    ASSERT_TRUE(parsed.has_value()) << joined(c.args) << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << joined(c.args);
  }
}

TEST(ParseArgs, DefaultsComeFromTheSettings) {
  // Every field gets a non-default value, so a value that comes out in the parse can only have
  // come from s.
  Settings s;
  s.monitor = 2;
  s.fps_cap = 60;
  s.bitrate_kbps = 9000;
  s.port = 5000;
  s.log_level = LogLevel::Debug;
  s.fec_percent = 20;
  s.max_bitrate_kbps = 7000;
  s.audio = false;
  s.audio_exclude = "game.exe";
  s.volume = 40;

  const auto h = parse_args({"--trace", "h.csv"}, s);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->log_level, LogLevel::Debug);
  HostOptions expected_host;
  expected_host.trace = "h.csv";
  expected_host.audio_exclude = "game.exe";
  expected_host.fps = 60u;
  expected_host.bitrate_kbps = 9000u;
  expected_host.monitor = 2;
  expected_host.port = 5000;
  expected_host.audio = false;
  expected_host.fec_percent = 20;
  EXPECT_EQ(std::get<HostOptions>(h->mode), expected_host);

  const auto v = parse_args({JOIN_LINK}, s);
  ASSERT_TRUE(v.has_value());
  const auto& viewer_options = std::get<ViewerOptions>(v->mode);
  EXPECT_EQ(viewer_options.max_bitrate_kbps, 7000u);
  EXPECT_EQ(viewer_options.volume, 40);
  // Even with s.monitor set to 2, the viewer keeps nullopt.
  EXPECT_EQ(viewer_options.monitor, std::nullopt);  // the viewer's monitor is not a setting
  EXPECT_TRUE(viewer_options.windowed);
  EXPECT_FALSE(viewer_options.mute);
  EXPECT_EQ(viewer_options.drop_ppm, 0u);
}

// A leading "+" and leading zeros are accepted. 4294967296, which is 2^32, does not fit and is
// "not a number", as is a trailing space.
TEST(ParseArgs, U32ArgumentsFollowTheWholeNumberRule) {
  EXPECT_EQ(parse_u32_arg("--fps", "+42"), 42u);
  EXPECT_EQ(parse_u32_arg("--fps", "007"), 7u);
  EXPECT_EQ(parse_u32_arg("--bitrate", "4294967296").error(), "--bitrate: not a number: 4294967296");
  EXPECT_EQ(parse_u32_arg("--max-bitrate", "1 ").error(), "--max-bitrate: not a number: 1 ");
}

TEST(ClampHostBitrate, LowersOnlyAShareBitrateAboveTheEncodersTop) {
  const Settings defaults;
  // 500000 kbps is the encoder's top: equal is kept, one above is lowered with a warning, and an
  // absent bitrate stays nullopt with no warning.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::uint32_t> kbps;  // after the clamp
    const char* warning;                // none: ""
  } cases[] = {
      {{"--bitrate", "500000"}, 500000, ""},
      {{"--bitrate", "1000"}, 1000, ""},
      {{"--monitor", "0"}, std::nullopt, ""},
      {{"--bitrate", "500001"}, 500000, "--bitrate 500001 kbps is above the encoder's 500000; using 500000"},
      {{"--bitrate", "4294967295"}, 500000, "--bitrate 4294967295 kbps is above the encoder's 500000; using 500000"},
  };
  for (const auto& c : cases) {
    auto args = parse_args(c.args, defaults);
    ASSERT_TRUE(args.has_value()) << joined(c.args);
    // Lowers the bitrate inside args in place and returns the warning text, if any.
    const auto warning = clamp_host_bitrate(*args);
    EXPECT_EQ(warning.value_or(""), c.warning) << joined(c.args);
    EXPECT_EQ(std::get<HostOptions>(args->mode).bitrate_kbps, c.kbps) << joined(c.args);
  }
  auto viewer = parse_args({"--max-bitrate", "4000000", JOIN_LINK}, defaults);
  ASSERT_TRUE(viewer.has_value());
  // A viewer's 4000000 max-bitrate is left as it is and gives no warning.
  EXPECT_EQ(clamp_host_bitrate(*viewer), std::nullopt);  // the viewer's cap is the viewer's
}

TEST(CollectArgs, ReturnsTheArgumentsAfterTheProgram) {
#ifndef _WIN32  // Windows reads its own command line, not argv
  char prog[] = "glintway";
  char a[] = "--fps";
  char b[] = "60";
  char* argv[] = {prog, a, b, nullptr};
  // argv[0] is skipped, so the result holds only the arguments after the program name.
  EXPECT_EQ(collect_args(3, argv), (std::vector<std::string>{"--fps", "60"}));
  char bad[] = "x\xff" "y";
  char* argv_bad[] = {prog, a, bad, nullptr};
  // The invalid byte 0xff appears in the error as U+FFFD, encoded EF BF BD.
  EXPECT_EQ(collect_args(3, argv_bad).error(), "argument is not UTF-8: x\xEF\xBF\xBDy");
#endif
}

// The share tokens the arguments hold, as parsing reads them: only a link's and the one after
// --viewer's address count, never an option's value; tokens before a usage error count too.
TEST(TokenSpans, FindEveryTokenTheParserTakes) {
  // The two slashes after the token put it at size − 34.
  const std::string tail_slashes = DIRECT_LINK + "//";
  struct Case {
    std::vector<std::string> args;
    std::vector<ArgSpan> expected;
  } cases[] = {
      {{JOIN_LINK}, {{0, 11, 32}}},
      {{"--", "GLW://JOIN/" + TOKEN + "/"}, {{1, 11, 32}}},  // the desktop's handler: "-- %u"
      {{tail_slashes}, {{0, tail_slashes.size() - 34, 32}}},
      {{"--mute", WEB_LINK}, {{1, WEB_LINK.size() - 32, 32}}},
      {{"--viewer", "127.0.0.1:5", TOKEN, "--mute"}, {{2, 0, 32}}},
      {{JOIN_LINK, "--viewer", "[::1]:5", TOKEN}, {{0, 11, 32}, {3, 0, 32}}},
      {{JOIN_LINK, "--bogus"}, {{0, 11, 32}}},
      {{"--trace", DIRECT_LINK}, {}},
      {{"--audio-exclude", JOIN_LINK, "--fps", "60"}, {}},
      {{"--viewer", "127.0.0.1:5", TOKEN.substr(1)}, {}},
      {{"glw://join/" + TOKEN.substr(1)}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(token_spans(c.args), c.expected) << joined(c.args);
}

#ifndef _WIN32
// On Linux the span's characters are overwritten in the process's own argument memory, in place.
TEST(TokenSpans, AreBlankedInTheArgumentMemory) {
  // data() gives writable buffers, and at records argv[2]'s address to prove the blanking happened
  // in place.
  std::string prog = "glintway", mute = "--mute", link = "glw://join/" + TOKEN + "/";
  char* argv[] = {prog.data(), mute.data(), link.data(), nullptr};
  const char* at = argv[2];
  for (const ArgSpan& span : token_spans({mute, link})) blank_process_argument(3, argv, span.index, span.offset, span.length);
  EXPECT_EQ(std::string(argv[2]), "glw://join/" + std::string(32, 'x') + "/");
  EXPECT_EQ(argv[2], at);
  EXPECT_EQ(std::string(argv[1]), "--mute");
  // Spans past the arguments or their ends leave everything as it is.
  blank_process_argument(3, argv, 2, 0, 99);
  // Offset 1 plus the full length runs past the end.
  blank_process_argument(3, argv, 2, 1, link.size());
  // Index 5 is beyond argc.
  blank_process_argument(3, argv, 5, 0, 1);
  EXPECT_EQ(std::string(argv[1]) + std::string(argv[2]), "--muteglw://join/" + std::string(32, 'x') + "/");
}
#endif

// The usage text as the program prints it, checked line by line against its layout.
TEST(UsageText, HasItsThirtySixLinesInTheirColumns) {
  const std::string& text = usage_text();
  EXPECT_EQ(text, test::USAGE_TEXT);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 36u);
  const std::string host(RENDEZVOUS_WEB_HOST);
  EXPECT_EQ(lines[0], "usage:");
  EXPECT_EQ(lines[3], "  glintway https://" + host + "/#<token>");
  EXPECT_EQ(lines[6], "  glintway --viewer [<ip>:<port> <token>]  watch; without an address, the connect page");
  EXPECT_EQ(lines[8], "Defaults come from %LOCALAPPDATA%\\glintway\\config.ini; options override");
  EXPECT_EQ(lines[15], "  --bind <ip>        listen on this address only, without " + host);
  EXPECT_EQ(lines[25], "  --max-bitrate <kbps> ask the host for at most this bitrate");
  EXPECT_EQ(lines[32], "  --log-level <trace|debug|info|warn|error>");
  EXPECT_EQ(lines[35], "  --console          show a console for the log (the app has none)");
#ifdef _WIN32
  EXPECT_EQ(lines[20], "                     leave this program's sound out (for example Discord.exe)");
#else
  // Linux records the whole sound: the option is taken, so links and config.ini keep working,
  // and the text says it does nothing.
  EXPECT_EQ(lines[20], "                     ignored on Linux: every program's sound is sent");
#endif
  // Blank separators before "Defaults", "host options", "viewer options" and "common options".
  for (int i : {7, 10, 21, 28}) EXPECT_EQ(lines[static_cast<std::size_t>(i)], "") << i + 1;
  // Lines 2, 3, 5 and 6 start their descriptions after 45 characters.
  for (int i : {1, 2, 4, 5}) {
    const auto& l = lines[static_cast<std::size_t>(i)];
    ASSERT_GT(l.size(), 45u) << i + 1;
    // Index 44 is a space and index 45 is not, so each description starts at index 45.
    EXPECT_EQ(l[44], ' ') << i + 1;
    EXPECT_NE(l[45], ' ') << i + 1;
  }
  EXPECT_EQ(lines[4].find_first_not_of(' '), 45u);
  // Option lines and their continuations start their descriptions at the 22nd character.
  for (int i : {12, 13, 14, 15, 16, 17, 18, 20, 23, 24, 26, 27, 30, 31, 33, 34, 35}) {
    const auto& l = lines[static_cast<std::size_t>(i)];
    EXPECT_EQ(l[20], ' ') << i + 1 << ": " << l;
    EXPECT_NE(l[21], ' ') << i + 1 << ": " << l;
  }
  // Continuation lines are pure indentation up to index 21.
  for (int i : {16, 20, 31}) EXPECT_EQ(lines[static_cast<std::size_t>(i)].find_first_not_of(' '), 21u) << i + 1;
  // Builds the message, a blank line, the usage text, and a final line feed.
  EXPECT_EQ(usage_error_text("--fps needs a value"), "--fps needs a value\n\n" + test::USAGE_TEXT + "\n");
}

}  // namespace
}  // namespace glw
