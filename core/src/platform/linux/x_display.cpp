/*
 * Opens the XCB connection to the display DISPLAY names and builds every display error through one
 * helper that puts that name first, so each text says which display failed.
 */
#include "platform/linux/x_display.hpp"

#include <fmt/format.h>

#include <string>

#include "platform/system.hpp"

namespace glw::linux_x {

namespace {

// DISPLAY as the connection reads it; empty when unset.
std::string display_name() { return env_var("DISPLAY").value_or(std::string()); }

DeviceError about_display(std::string_view what) {
  return DeviceError::text_only(fmt::format("X display \"{}\" (named by DISPLAY): {}", display_name(), what));
}

}  // namespace

std::expected<xcb_connection_t*, DeviceError> connect_display(int& screen_number) {
  // Checked first because xcb_connect with a null name falls back to DISPLAY; an unset variable
  // gets its own text instead of a parse error about an empty name.
  if (display_name().empty()) return std::unexpected(DeviceError::text_only("no X display: DISPLAY is not set"));
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  const int error = xcb_connection_has_error(c);
  if (error == 0) return c;
  xcb_disconnect(c);  // xcb hands back a connection object even when it failed
  // Only a bad name and a bad screen get their own text; every other xcb failure reads as a failed
  // connection.
  switch (error) {
    case XCB_CONN_CLOSED_PARSE_ERR: return std::unexpected(about_display("not a display name"));
    case XCB_CONN_CLOSED_INVALID_SCREEN: return std::unexpected(about_display("no such screen"));
    default: return std::unexpected(about_display("the connection failed"));
  }
}

bool connection_lost(xcb_connection_t* c) { return xcb_connection_has_error(c) != 0; }

DeviceError lost_connection() { return about_display("the connection was lost"); }

// The connection is checked first, so a reply missing because the server went away is reported as
// the loss, not as a failure of the call.
DeviceError request_failed(xcb_connection_t* c, const char* call) {
  if (connection_lost(c)) return lost_connection();
  return about_display(fmt::format("{} failed", call));
}

DeviceError display_error(std::string_view what) { return about_display(what); }

DeviceError depth_error(std::uint8_t depth) {
  return about_display(fmt::format("the screen is {} bits deep; capture needs 24 or 32", depth));
}

}  // namespace glw::linux_x
