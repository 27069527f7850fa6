#pragma once
// The tray panel's window: a borderless popup at the tray icon with its own surface and UI,
// shown on a right-click, drawn while visible and hidden on focus loss, Esc, a second
// right-click or after Copy, Settings and Quit.
#include <expected>
#include <memory>
#include <string>

#include "platform/clock.hpp"
#include "tray/tray_loop.hpp"

namespace glw {

// Hidden after creation.
std::expected<std::unique_ptr<TrayPanelPort>, std::string> create_tray_popup(Clock& clock = system_clock());

}  // namespace glw
