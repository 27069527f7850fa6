/*
 * Pure helpers that the display-configuration backends share: comparing device names, turning a
 * native mode to the desktop orientation, and scaling the raw SDR white level.
 */
#include "platform/display_config.hpp"

namespace glw {

namespace {
// Only ASCII A to Z are lowered; every other byte, UTF-8 included, must match exactly.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool gdi_names_match(std::string_view reported, std::string_view wanted) {
  if (reported.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < reported.size(); ++i) {
    if (fold(reported[i]) != fold(wanted[i])) return false;
  }
  return true;
}

std::optional<ModeSize> oriented_mode_size(std::uint32_t width, std::uint32_t height, Rotation rotation) {
  if (width == 0 || height == 0) return std::nullopt;
  // A quarter turn swaps the sides: 1920 x 1080 at Rotate90 gives 1080 x 1920.
  if (rotation == Rotation::Rotate90 || rotation == Rotation::Rotate270) return ModeSize{height, width};
  return ModeSize{width, height};
}

std::optional<float> sdr_white_level_from_raw(std::uint32_t level) {
  if (level == 0) return std::nullopt;
  // Saturates at 65.535 for 65536 and above; below that, 2500 gives 2.5, which is 200 nits.
  if (level >= 65536) return 65.535f;
  return static_cast<float>(level) / 1000.0f;
}

}  // namespace glw
