/*
 * Turns a share's status and stats history into what the tray panel shows: the chosen action, the
 * status line's texts and colours, the chart's points and the icon's tooltip. status_line reads
 * only the newest sample. chart_lines reads up to STATS_HISTORY of the newest samples and scales
 * each line to its own peak. All texts come from the current language through tr and tr_fmt.
 */
#include "tray/tray_status.hpp"

#include <algorithm>

#include "texts/texts.hpp"

namespace glw {

PanelAction panel_action(const PanelClicks& clicks, const TrayStatus& status) {
  // Quit outranks Settings, Copy and the first entry, so a frame that reports several clicks acts
  // on only one.
  if (clicks.quit) return PanelAction::Quit;
  if (clicks.settings) return PanelAction::Settings;
  if (clicks.copy) return PanelAction::Copy;
  if (clicks.first) return status.sharing ? PanelAction::Stop : PanelAction::Start;
  return PanelAction::Nothing;
}

std::string bitrate_mbps_text(std::uint32_t kbps) {
  const std::uint64_t k = kbps;  // the sums below must not wrap
  // Below 10 Mbps, one decimal rounded to the nearest 100 kbps: 1234 kbps gives 1284 / 1000 = 1
  // and 1284 / 100 % 10 = 2, so 1.2. 9960 kbps gives 10.0 through this branch.
  if (k < 10'000) return tr_fmt(TextId::Mbps, fmt::format("{}.{}", (k + 50) / 1000, (k + 50) / 100 % 10));
  // From 10 Mbps, whole numbers rounded half up: 12500 kbps gives 13.
  return tr_fmt(TextId::Mbps, (k + 500) / 1000);
}

StatusLine status_line(const std::vector<StatsSample>& history) {
  StatusLine line;
  line.bitrate.colour = PAL_BITRATE;
  // With no samples, all three parts show placeholders, and round trip and loss keep the default
  // colour.
  if (history.empty()) {
    line.bitrate.text = tr_fmt(TextId::Mbps, "0.0");
    line.round_trip.text = tr_fmt(TextId::Milliseconds, "–");
    line.loss.text = tr_fmt(TextId::LossShort, "–");
    return line;
  }
  const StatsSample& s = history.back();
  line.bitrate.text = bitrate_mbps_text(s.send_rate_kbps);
  if (!s.worst_round_trip_us) {
    line.round_trip.text = tr_fmt(TextId::Milliseconds, "–");
  } else if (*s.worst_round_trip_us < 1000) {
    // Round trips under a millisecond show as <1 instead of rounding to 0 or 1.
    line.round_trip.text = tr_fmt(TextId::Milliseconds, "<1");
  } else {
    // Rounded to the nearest millisecond: 1500 us gives 2.
    line.round_trip.text = tr_fmt(TextId::Milliseconds, (std::uint64_t{*s.worst_round_trip_us} + 500) / 1000);
  }
  if (!s.worst_loss_per_mille) {
    line.loss.text = tr_fmt(TextId::LossShort, "–");
  } else if (const std::uint32_t p = *s.worst_loss_per_mille; p == 0) {
    line.loss.text = tr_fmt(TextId::LossShort, "0%");
  } else {
    // Loss is in tenths of a percent, so 37 per mille shows 3.7% in the warning colour. Under 1%
    // is weak, under 5% a warning, and 5% or more an error.
    line.loss.text = tr_fmt(TextId::LossShort, fmt::format("{}.{}%", p / 10, p % 10));
    line.loss.colour = p < 10 ? PAL_WEAK : p < 50 ? PAL_WARNING : PAL_ERROR;
  }
  return line;
}

namespace {

// plot bottom - min(v * 1000 / scale, 1000) / 1000 x height, in 64 bits.
float chart_y(std::uint64_t value, std::uint64_t scale, float top, float bottom) {
  // The scale must be non-zero; chart_lines never passes less than 1000.
  const std::uint64_t permille = std::min<std::uint64_t>(value * 1000 / scale, 1000);
  return bottom - static_cast<float>(permille) / 1000.0f * (bottom - top);
}

}  // namespace

ChartLines chart_lines(const std::vector<StatsSample>& history, float left, float top, float right, float bottom) {
  ChartLines lines;
  // Only the newest STATS_HISTORY samples are drawn, and first is where they start in history.
  const std::size_t n = std::min<std::size_t>(history.size(), STATS_HISTORY);
  const std::size_t first = history.size() - n;
  const float width = right - left;
  // The newest sample sits at the right edge, and each older one sits a 59th of the width further
  // left.
  auto x_of = [&](std::size_t i) { return right - static_cast<float>(n - 1 - i) * width / 59.0f; };

  std::uint64_t rtt_max = 0;
  std::uint64_t rate_max = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const StatsSample& s = history[first + i];
    if (s.worst_round_trip_us) rtt_max = std::max<std::uint64_t>(rtt_max, *s.worst_round_trip_us);
    rate_max = std::max<std::uint64_t>(rate_max, s.send_rate_kbps);
  }
  // Round trips are scaled to twice their peak and never to less than 20 ms, so the peak reaches
  // half the plot height: a 30 ms peak gives a 60 ms scale, and 30000 * 1000 / 60000 = 500 per
  // mille.
  const std::uint64_t rtt_scale = std::max<std::uint64_t>(20'000, 2 * rtt_max);
  // Bitrate is scaled to 6/5 of its peak and at least 1000 kbps, so the peak sits at about five
  // sixths of the height.
  const std::uint64_t rate_scale = std::max<std::uint64_t>(1000, rate_max * 6 / 5);

  std::vector<ChartPoint> run;
  for (std::size_t i = 0; i < n; ++i) {
    const StatsSample& s = history[first + i];
    if (s.worst_round_trip_us) {
      run.push_back({x_of(i), chart_y(*s.worst_round_trip_us, rtt_scale, top, bottom)});
    } else if (!run.empty()) {
      lines.round_trip.push_back(std::move(run));
      run.clear();
    }
    // Every sample adds a bitrate point, so that line never breaks.
    lines.bitrate.push_back({x_of(i), chart_y(s.send_rate_kbps, rate_scale, top, bottom)});
  }
  if (!run.empty()) lines.round_trip.push_back(std::move(run));
  return lines;
}

std::string tray_tooltip(bool sharing, std::uint64_t watching) {
  const std::string state = sharing ? tr_fmt(TextId::SharingWatching, watching) : std::string(tr(TextId::NotSharingStatus));
  return fmt::format("{} · {}", tr(TextId::AppName), state);
}

}  // namespace glw
