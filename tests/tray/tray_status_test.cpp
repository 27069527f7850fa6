// The tray panel's status line, chart lines, action priority and the icon's tooltip.
#include <gtest/gtest.h>

#include "app/process_flags.hpp"
#include "tray/tray_status.hpp"

namespace glw {
namespace {

// Sets the shared UI_LANGUAGE to English when constructed and never restores it, so any test that
// switches to Chinese must store English back itself.
struct English {
  English() { UI_LANGUAGE.store(UI_ENGLISH); }
};

// Round trip is in microseconds, loss in per mille and rate in kbps; the other StatsSample fields
// keep their defaults.
StatsSample sample(std::optional<std::uint32_t> rtt, std::optional<std::uint32_t> loss, std::uint32_t kbps) {
  StatsSample s;
  s.worst_round_trip_us = rtt;
  s.worst_loss_per_mille = loss;
  s.send_rate_kbps = kbps;
  return s;
}

// Under 10,000 kbps the text has one decimal, rounded half up (49 gives 0.0, 50 gives 0.1, 9,950
// gives 10.0). From 10,000 it shows whole Mbps rounded (12,500 gives 13). The uint32 maximum gives
// 4294967 with no overflow, and the colour is PAL_BITRATE in every case.
TEST(TrayStatusLine, BitrateTexts) {
  English en;
  const struct {
    std::uint32_t kbps;
    const char* text;
  } cases[] = {{0, "0.0 Mbps"},      {49, "0.0 Mbps"},     {50, "0.1 Mbps"},       {9'949, "9.9 Mbps"},
               {9'950, "10.0 Mbps"}, {9'999, "10.0 Mbps"}, {10'000, "10 Mbps"},    {12'500, "13 Mbps"},
               {4'294'967'295u, "4294967 Mbps"}};
  for (const auto& c : cases) {
    EXPECT_EQ(status_line({sample(1000, 0, c.kbps)}).bitrate.text, c.text) << c.kbps;
    EXPECT_EQ(status_line({sample(1000, 0, c.kbps)}).bitrate.colour, PAL_BITRATE);
  }
}

// Round trip rounds microseconds to the nearest millisecond (1499 gives 1, 1500 gives 2), and
// under 1000 µs it shows "<1". Loss shows per mille as a percent with one decimal, except that 0
// shows "0%". Loss is weak under 10, warning from 10 to 49 and error from 50. Round trip is always
// weak.
TEST(TrayStatusLine, RoundTripAndLossWithColours) {
  English en;
  const struct {
    std::optional<std::uint32_t> rtt, loss;
    const char* ms;
    const char* loss_text;
    std::size_t loss_colour;
  } cases[] = {
      {std::nullopt, std::nullopt, "– ms", "– loss", PAL_WEAK},
      {999, 0, "<1 ms", "0% loss", PAL_WEAK},
      {1000, 9, "1 ms", "0.9% loss", PAL_WEAK},
      {1499, 10, "1 ms", "1.0% loss", PAL_WARNING},
      {1500, 49, "2 ms", "4.9% loss", PAL_WARNING},
      {4'294'967'295u, 50, "4294967 ms", "5.0% loss", PAL_ERROR},
      {20'000, 1000, "20 ms", "100.0% loss", PAL_ERROR},
  };
  for (const auto& c : cases) {
    // The first sample is empty and the second holds the case's values, so the line must come from
    // the newest sample.
    const StatusLine line = status_line({sample(std::nullopt, std::nullopt, 1), sample(c.rtt, c.loss, 5000)});
    EXPECT_EQ(line.round_trip.text, c.ms);
    EXPECT_EQ(line.round_trip.colour, PAL_WEAK);
    EXPECT_EQ(line.loss.text, c.loss_text);
    EXPECT_EQ(line.loss.colour, c.loss_colour) << c.loss_text;
  }
}

TEST(TrayStatusLine, NoSampleShowsDashes) {
  English en;
  const StatusLine line = status_line({});
  // With no history, bitrate reads as zero and both measured values show dashes.
  EXPECT_EQ(line.bitrate.text + " · " + line.round_trip.text + " · " + line.loss.text, "0.0 Mbps · – ms · – loss");
}

TEST(TrayStatusLine, ChineseTexts) {
  // English is stored back before the checks so that later tests run in English.
  UI_LANGUAGE.store(UI_CHINESE);
  const StatusLine line = status_line({sample(2000, 12, 10'000)});
  UI_LANGUAGE.store(UI_ENGLISH);
  EXPECT_EQ(line.round_trip.text, "2 毫秒");
  // In Chinese the loss label comes before the percent.
  EXPECT_EQ(line.loss.text, "丢包 1.2%");
  EXPECT_EQ(line.bitrate.text, "10 Mbps");
}

TEST(TrayChart, GapsBreakTheRoundTripButNotTheBitrate) {
  // Plot 0..590 wide, 0..100 high: 10 points per sample step.
  std::vector<StatsSample> history = {sample(10'000, 0, 1000), sample(20'000, 0, 2000), sample(std::nullopt, 0, 3000),
                                      sample(10'000, 0, 4000), sample(std::nullopt, 0, 5000), sample(5'000, 0, 6000)};
  const ChartLines lines = chart_lines(history, 0, 0, 590, 100);
  ASSERT_EQ(lines.round_trip.size(), 3u);
  EXPECT_EQ(lines.round_trip[0].size(), 2u);
  EXPECT_EQ(lines.round_trip[1].size(), 1u);
  EXPECT_EQ(lines.round_trip[2].size(), 1u);
  ASSERT_EQ(lines.bitrate.size(), 6u);
  // The newest sample sits at the right edge; round-trip scale 2 x 20 ms = 40 ms.
  EXPECT_FLOAT_EQ(lines.round_trip[2][0].x, 590);
  EXPECT_FLOAT_EQ(lines.round_trip[0][0].x, 540);
  EXPECT_FLOAT_EQ(lines.round_trip[0][1].y, 50);   // 20 of 40 ms
  EXPECT_FLOAT_EQ(lines.round_trip[0][0].y, 75);   // 10 of 40 ms
  // Bitrate scale 6000 x 6 / 5 = 7200 kbps: 6000 is 833 per mille.
  EXPECT_NEAR(lines.bitrate.back().y, 100 - 83.3f, 1e-3);
}

// The round-trip scale never drops below 20 ms, so 1 ms sits 50 up from 1000. The bitrate scale
// never drops below 1000 kbps, so 100 kbps gives 900. At the uint32 maximum, 2× and 6/5 scaling
// still place the points at half height and at 833 per mille, so the products must not wrap.
TEST(TrayChart, ScalesHaveFloorsAndLargeValuesDoNotWrap) {
  const ChartLines small = chart_lines({sample(1000, 0, 100)}, 0, 0, 590, 1000);
  EXPECT_FLOAT_EQ(small.round_trip[0][0].y, 950);  // 1 ms of the 20 ms floor
  EXPECT_FLOAT_EQ(small.bitrate[0].y, 900);        // 100 of the 1000 kbps floor
  const ChartLines big = chart_lines({sample(4'294'967'295u, 0, 4'294'967'295u)}, 0, 0, 590, 1000);
  EXPECT_FLOAT_EQ(big.round_trip[0][0].y, 500);
  EXPECT_FLOAT_EQ(big.bitrate[0].y, 167);  // 1000 - 833
}

TEST(TrayChart, OnlyTheLastSixtySamplesShow) {
  // From 75 samples only the newest 60 are plotted, and the first of them lands on the left edge.
  std::vector<StatsSample> history(75, sample(1000, 0, 1000));
  const ChartLines lines = chart_lines(history, 0, 0, 590, 100);
  ASSERT_EQ(lines.bitrate.size(), 60u);
  EXPECT_FLOAT_EQ(lines.bitrate.front().x, 0);
}

// Quit outranks settings, settings outranks copy, and copy outranks the first action. The first
// action becomes Stop while sharing and Start while idle. With no flags set the result is Nothing.
TEST(TrayPanelAction, Priority) {
  TrayStatus idle, sharing;
  sharing.sharing = true;
  EXPECT_EQ(panel_action({.first = true, .copy = true, .settings = true, .quit = true}, idle), PanelAction::Quit);
  EXPECT_EQ(panel_action({.first = true, .copy = true, .settings = true}, idle), PanelAction::Settings);
  EXPECT_EQ(panel_action({.first = true, .copy = true}, sharing), PanelAction::Copy);
  EXPECT_EQ(panel_action({.first = true}, sharing), PanelAction::Stop);
  EXPECT_EQ(panel_action({.first = true}, idle), PanelAction::Start);
  EXPECT_EQ(panel_action({}, sharing), PanelAction::Nothing);
}

TEST(TrayTooltip, BothLanguages) {
  English en;
  // The tooltip is the program name, a middle dot, then the sharing state, with the viewer count
  // only while sharing.
  EXPECT_EQ(tray_tooltip(false, 0), "glintway · not sharing");
  EXPECT_EQ(tray_tooltip(true, 3), "glintway · sharing, 3 watching");
  UI_LANGUAGE.store(UI_CHINESE);
  EXPECT_EQ(tray_tooltip(true, 0), "glintway · 共享中，0 人观看");
  EXPECT_EQ(tray_tooltip(false, 0), "glintway · 未共享");
  UI_LANGUAGE.store(UI_ENGLISH);
}

}  // namespace
}  // namespace glw
