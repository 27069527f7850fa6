#pragma once
// The numbers an encoder set-up fixes for a desktop mode: the frame rate, the base and starting
// bitrates, the maximum size and the sizes the stream announces.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace glw {

inline constexpr std::uint32_t MIN_AUTO_KBPS = 2000;
inline constexpr std::uint32_t MAX_AUTO_KBPS = 500000;
// What a stream's picture and maximum sizes may be, per side (the Config's range).
inline constexpr std::uint32_t MIN_STREAM_SIDE = 16;
inline constexpr std::uint32_t MAX_STREAM_SIDE = 8192;

struct FrameSize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// The refresh rate rounded to whole hertz (a denominator of 0 counts as 1), capped by `fps_cap`
// when one is given; never below 1.
std::uint32_t choose_fps(std::uint32_t refresh_numerator, std::uint32_t refresh_denominator,
                         std::optional<std::uint32_t> fps_cap);

// The automatic bitrate for a desktop size and frame rate: a piecewise-linear rate by pixel
// count (15000 kbps at 1080p, 25000 at 1440p, 50000 at 2160p, all at 60 fps) scaled by 1.5 per
// doubling of the frame rate, clamped to 2000..500000.
std::uint32_t auto_base_kbps(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

struct EncoderRates {
  std::uint32_t fps = 0;
  std::uint32_t base_kbps = 0;     // the bitrate option unchanged, else the automatic rate
  std::uint32_t encoder_kbps = 0;  // the base, lowered to a smaller non-zero target
  friend bool operator==(const EncoderRates&, const EncoderRates&) = default;
};

EncoderRates plan_encoder_rates(FrameSize desktop, std::uint32_t refresh_numerator, std::uint32_t refresh_denominator,
                                std::optional<std::uint32_t> fps_cap, std::optional<std::uint32_t> bitrate_option,
                                std::uint32_t target_kbps);

// Per side, the larger of the native and the desktop size; the desktop size without a native one.
FrameSize maximum_size(std::optional<FrameSize> native, FrameSize desktop);

// The sizes a stream announces: the picture is encoded at the even size covering the desktop
// (4:2:0 needs even sides) and the maximum is covered the same way.
struct StreamSizes {
  FrameSize picture;
  FrameSize maximum;
  friend bool operator==(const StreamSizes&, const StreamSizes&) = default;
};

// Refuses a desktop or maximum side outside 16..8192 pixels: no Config could carry it, so the
// share would look alive while no viewer could ever start.
std::expected<StreamSizes, std::string> stream_sizes(FrameSize desktop, FrameSize maximum);

}  // namespace glw
