#pragma once
// The X display the Linux stand-ins capture and enumerate: the connection to the one DISPLAY
// names, and error texts that name that display and say what went wrong with it, so that a
// person knows what to fix.
#include <xcb/xcb.h>

#include <cstdint>
#include <expected>
#include <string_view>

#include "platform/gpu_error.hpp"

namespace glw::linux_x {

// Connects to the display DISPLAY names; `screen_number` receives its screen.
std::expected<xcb_connection_t*, DeviceError> connect_display(int& screen_number);
// The display's connection broke: the X server closed it or went away.
bool connection_lost(xcb_connection_t* c);
DeviceError lost_connection();
// A request on `c` that gave no reply: a lost connection when it broke, else the call's failure.
DeviceError request_failed(xcb_connection_t* c, const char* call);
// Anything else the display lacks or gets wrong, after the display's name.
DeviceError display_error(std::string_view what);
// A screen of a depth the capture cannot read.
DeviceError depth_error(std::uint8_t depth);

}  // namespace glw::linux_x
