#pragma once
// The process's Xlib error handlers. Xlib keeps one of each per process, for every Display the
// process opens (SDL's, which the windows, the tray icon and the clipboard share, and the small
// ones of its own for the DPI and the window manager), and its defaults end the process: a
// protocol error prints and exits, and so does the loss of the server.
namespace glw {

// Installs both handlers, once; call before the first Display is opened, so that SDL's own
// handler, which it puts in front at its start, hands on to ours. Afterwards:
// - a protocol error (a request about a window that is gone, ...) is logged, rate-limited, and
//   the program goes on;
// - the loss of the X server logs an error naming the display and ends the process through the
//   end set with install_display_lost_end (platform/fatal.hpp), exit code 1 without one.
void install_x_error_handlers();

}  // namespace glw
