/*
 * Builds one frame's RawInput, turning the client size in pixels (each side capped at 65535) into
 * points by dividing by the scale, a non-positive scale counting as 1: 1920 pixels at 1.5 gives
 * 1280 points.
 */
#include "ui/gui_input.hpp"

#include <algorithm>

namespace glw {

RawInput make_raw_input(std::uint32_t width, std::uint32_t height, float pixels_per_point, double time, bool focused,
                        std::vector<GuiEvent> events) {
  RawInput input;
  const float ppp = pixels_per_point > 0 ? pixels_per_point : 1;
  input.screen_width = static_cast<float>(std::min<std::uint32_t>(width, 65535)) / ppp;
  input.screen_height = static_cast<float>(std::min<std::uint32_t>(height, 65535)) / ppp;
  input.time = time;
  input.focused = focused;
  input.pixels_per_point = ppp;
  input.events = std::move(events);
  return input;
}

}  // namespace glw
