// Linux stand-in for the display configuration: an output's preferred RandR mode as its
// native size; X has no SDR white level.
#include "platform/display_config.hpp"
#include "platform/linux/randr.hpp"

namespace glw {

std::optional<DisplayPath> find_display_path(std::string_view gdi_name) {
  auto outputs = linux_x::randr_outputs();
  if (!outputs) return std::nullopt;
  for (std::size_t i = 0; i < outputs->size(); ++i) {
    const auto& o = (*outputs)[i];
    if (!gdi_names_match(o.name, gdi_name)) continue;
    return DisplayPath{o.rotation};
  }
  return std::nullopt;
}

std::optional<ModeSize> native_mode_size(std::string_view gdi_name) {
  auto outputs = linux_x::randr_outputs();
  if (!outputs) return std::nullopt;
  for (const auto& o : *outputs) {
    if (gdi_names_match(o.name, gdi_name)) {
      return oriented_mode_size(o.preferred.width, o.preferred.height, o.rotation);
    }
  }
  return std::nullopt;
}

std::optional<float> query_sdr_white_level(std::string_view) { return std::nullopt; }

}  // namespace glw
