/*
 * Sets up SDL's video subsystem once and answers X11 questions about the screen's DPI and whether
 * a window manager runs, using the window's own X display when SDL reports one and otherwise a
 * private display connection opened once and kept. It also defines a registered SDL event type
 * used as a cross-thread wake and routes wake and X system events to a single listener. Call
 * sdl_video_ready before creating windows, so that SDL's log and X error handling are hooked
 * before SDL opens its display.
 */
#include "platform/linux/sdl_video.hpp"

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "base/log_limit.hpp"
#include "platform/clock.hpp"
#include "platform/linux/x_errors.hpp"

namespace glw {
namespace {

std::uint32_t dpi_of_display(Display* display) {
  if (const char* resources = XResourceManagerString(display)) {
    // "Xft.dpi:\t144" among the lines of the resource database.
    if (const char* at = std::strstr(resources, "Xft.dpi:")) {
      // Skips the eight characters of the key; strtod gives 0 when no number follows, which the
      // range check rejects.
      const double v = std::strtod(at + 8, nullptr);
      if (v >= 1 && v <= 65535) return static_cast<std::uint32_t>(std::lround(v));
    }
  }
  const int screen = DefaultScreen(display);
  const int mm = DisplayWidthMM(display, screen);
  // A zero or negative width in millimetres would divide by zero, so 96 is used instead.
  if (mm <= 0) return 96;
  // For example, 1920 pixels across 508 mm gives 1920 * 25.4 / 508 = 96.
  const double dpi = DisplayWidth(display, screen) * 25.4 / mm;
  return dpi >= 1 ? static_cast<std::uint32_t>(std::lround(dpi)) : 96;
}

// SDL's own lines go to the log, never straight to standard error, which may be a pipe
// nobody reads.
void forward_sdl_log(void*, int, SDL_LogPriority priority, const char* message) {
  const LogLevel level = priority >= SDL_LOG_PRIORITY_ERROR ? LogLevel::Error
                         : priority == SDL_LOG_PRIORITY_WARN ? LogLevel::Warn
                         : priority == SDL_LOG_PRIORITY_INFO ? LogLevel::Info
                                                             : LogLevel::Debug;
  // A null message is logged as an empty line.
  GLW_LOG_LIMITED(level, 1, now_us(), "SDL: {}", std::string_view(message != nullptr ? message : ""));
}

}  // namespace

bool sdl_video_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    // Set before SDL_InitSubSystem, so the messages SDL writes while starting are forwarded too.
    SDL_LogSetOutputFunction(forward_sdl_log, nullptr);
    // Before SDL opens its display: SDL's handler then hands protocol errors on to ours.
    install_x_error_handlers();
    // Another part of the program may have started video already; that counts as ready without
    // starting it again.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0 || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) ready = true;
  });
  // Also true when video was started elsewhere after a failed first attempt here.
  return ready || SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

std::uint32_t x11_dpi(SDL_Window* window) {
  if (window != nullptr) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // Only an X11 window yields its display; any other subsystem falls back to the private
    // connection below.
    if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11)
      return dpi_of_display(info.info.x11.display);
  }
  static std::mutex lock;
  std::lock_guard guard(lock);
  install_x_error_handlers();
  // Opened on the first call only; if it fails, every later call returns 96 without trying again.
  static Display* own = XOpenDisplay(nullptr);
  return own != nullptr ? dpi_of_display(own) : 96;
}

bool x11_has_window_manager() {
  static std::mutex lock;
  std::lock_guard guard(lock);
  install_x_error_handlers();
  static Display* own = XOpenDisplay(nullptr);
  if (own == nullptr) return false;
  // With only_if_exists True, atom 0 means no client ever interned the name, so no window manager
  // can own it.
  const Atom check = XInternAtom(own, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == 0) return false;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(own, DefaultRootWindow(own), check, 0, 1, False, AnyPropertyType, &type,
                                        &format, &count, &after, &data) == Success &&
                     count == 1;
  // The buffer is freed whether or not the property was found.
  if (data != nullptr) XFree(data);
  return found;
}

std::uint32_t sdl_wake_event_type() {
  // Registered on the first call; later calls return the same type.
  static const std::uint32_t type = SDL_RegisterEvents(1);
  return type;
}

void post_sdl_wake(WakeCode code) {
  // Before the events subsystem starts, the wake is dropped.
  if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return;
  SDL_Event e{};
  e.type = sdl_wake_event_type();
  e.user.code = static_cast<Sint32>(code);
  SDL_PushEvent(&e);
}

namespace {
SdlEventListener* listener = nullptr;
}  // namespace

void set_sdl_event_listener(SdlEventListener* l) {
  listener = l;
  // SDL does not deliver system window manager events by default; clearing the listener leaves
  // them enabled.
  if (l != nullptr) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

bool handle_sdl_side_event(const SDL_Event& event) {
  if (event.type == sdl_wake_event_type()) {
    if (listener != nullptr) listener->on_wake(static_cast<WakeCode>(event.user.code));
    // Wake events are consumed even with no listener set.
    return true;
  }
  if (event.type == SDL_SYSWMEVENT) {
    if (listener != nullptr && event.syswm.msg != nullptr && event.syswm.msg->subsystem == SDL_SYSWM_X11)
      listener->on_x_event(event.syswm.msg->msg.x11.event);
    return true;
  }
  return false;
}

}  // namespace glw
