/*
 * Computes the numbers an encoder set-up needs. choose_fps rounds the refresh rate, auto_base_kbps
 * derives a bitrate from the pixel count and that rate, and plan_encoder_rates combines both with
 * the user's options and the current target. stream_sizes then validates the desktop size and the
 * size from maximum_size and evens both out.
 */
#include "host/encoder_setup.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "host/prep_frame.hpp"

namespace glw {

std::uint32_t choose_fps(std::uint32_t refresh_numerator, std::uint32_t refresh_denominator,
                         std::optional<std::uint32_t> fps_cap) {
  // The denominator is widened to 64 bits so adding half of it to the numerator cannot overflow.
  // For example, 59940/1000 gives (59940 + 500) / 1000 = 60 Hz.
  const std::uint64_t den = std::max<std::uint32_t>(refresh_denominator, 1);
  const auto refresh = static_cast<std::uint32_t>((refresh_numerator + den / 2) / den);
  // A cap of 0 yields 0 here; the max below then raises it to 1.
  const std::uint32_t fps = fps_cap ? std::min(*fps_cap, refresh) : refresh;
  return std::max<std::uint32_t>(fps, 1);
}

std::uint32_t auto_base_kbps(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  const double px = static_cast<double>(width) * static_cast<double>(height);
  double kbps = 0;
  // The segments join without jumps: 15000 at 2,073,600 px, 15000 + 10000 = 25000 at 3,686,400 px,
  // and 25000 + 25000 = 50000 at 8,294,400 px. Above that the rate is proportional to pixel count.
  if (px <= 2'073'600.0) {
    kbps = px * 15000.0 / 2'073'600.0;
  } else if (px <= 3'686'400.0) {
    kbps = 15000.0 + (px - 2'073'600.0) * 10000.0 / 1'612'800.0;
  } else if (px <= 8'294'400.0) {
    kbps = 25000.0 + (px - 3'686'400.0) * 25000.0 / 4'608'000.0;
  } else {
    kbps = px * 50000.0 / 8'294'400.0;
  }
  // log2(1.5): doubling the frame rate costs half as much again.
  kbps *= std::pow(static_cast<double>(fps) / 60.0, 0.5849625007211562);
  // Clamping before the cast keeps the value in u32 range; the cast then truncates the fraction.
  // For example, 2560x1440 at 30 fps gives 25000 / 1.5, which becomes 16666.
  kbps = std::clamp(kbps, static_cast<double>(MIN_AUTO_KBPS), static_cast<double>(MAX_AUTO_KBPS));
  return static_cast<std::uint32_t>(kbps);
}

EncoderRates plan_encoder_rates(FrameSize desktop, std::uint32_t refresh_numerator, std::uint32_t refresh_denominator,
                                std::optional<std::uint32_t> fps_cap, std::optional<std::uint32_t> bitrate_option,
                                std::uint32_t target_kbps) {
  EncoderRates rates;
  rates.fps = choose_fps(refresh_numerator, refresh_denominator, fps_cap);
  rates.base_kbps = bitrate_option ? *bitrate_option : auto_base_kbps(desktop.width, desktop.height, rates.fps);
  // A target of 0 means none is set, and a target above the base is ignored. With base 15000, a
  // target of 8000 gives 8000, while 20000 gives 15000.
  rates.encoder_kbps = target_kbps != 0 && target_kbps < rates.base_kbps ? target_kbps : rates.base_kbps;
  return rates;
}

FrameSize maximum_size(std::optional<FrameSize> native, FrameSize desktop) {
  if (!native) return desktop;
  // For example, a native 3840x2160 with a desktop of 1920x1200 gives 3840x2160.
  return {std::max(native->width, desktop.width), std::max(native->height, desktop.height)};
}

namespace {

bool side_ok(std::uint32_t side) { return side >= MIN_STREAM_SIDE && side <= MAX_STREAM_SIDE; }

}  // namespace

std::expected<StreamSizes, std::string> stream_sizes(FrameSize desktop, FrameSize maximum) {
  // The range checks come before even_cover, so only sides within 16..8192 are rounded.
  if (!side_ok(desktop.width) || !side_ok(desktop.height)) {
    return std::unexpected(fmt::format("the desktop is {}x{}; only sizes from {}x{} to {}x{} can be shared",
                                       desktop.width, desktop.height, MIN_STREAM_SIDE, MIN_STREAM_SIDE,
                                       MAX_STREAM_SIDE, MAX_STREAM_SIDE));
  }
  if (!side_ok(maximum.width) || !side_ok(maximum.height)) {
    return std::unexpected(fmt::format("the monitor's maximum size is {}x{}; only sizes from {}x{} to {}x{} can be shared",
                                       maximum.width, maximum.height, MIN_STREAM_SIDE, MIN_STREAM_SIDE,
                                       MAX_STREAM_SIDE, MAX_STREAM_SIDE));
  }
  StreamSizes sizes;
  sizes.picture = {even_cover(desktop.width), even_cover(desktop.height)};
  // Each maximum side is raised to at least the picture side, so the announced maximum never falls
  // below the picture even when the given maximum was smaller.
  sizes.maximum = {std::max(even_cover(maximum.width), sizes.picture.width),
                   std::max(even_cover(maximum.height), sizes.picture.height)};
  return sizes;
}

}  // namespace glw
