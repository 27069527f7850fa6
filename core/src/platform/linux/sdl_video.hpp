#pragma once
// SDL's video subsystem, shared by the program's windows, the clipboard and the tray.
#include <SDL2/SDL.h>

#include <cstdint>

union _XEvent;

namespace glw {

// Starts SDL's video subsystem once; false (SDL_GetError says why) when there is no display.
bool sdl_video_ready();

// The X screen's DPI: Xft.dpi when the resources set it, else the screen's pixels per inch
// from its size in millimetres, rounded (SDL_GetDisplayDPI reports nothing under Xvfb); 96
// when neither is known.
std::uint32_t x11_dpi(SDL_Window* window);

// True when a window manager runs (it owns _NET_SUPPORTING_WM_CHECK on the root window).
// Without one, SDL cannot make a window full screen and draws no frames.
bool x11_has_window_manager();

// The SDL event type that wakes a wait (posted from any thread), with its codes.
std::uint32_t sdl_wake_event_type();
enum class WakeCode : Sint32 { Plain = 0, ShareEnded = 1, ShowRequest = 2 };
// Posts one wake event; safe from any thread.
void post_sdl_wake(WakeCode code = WakeCode::Plain);

// The tray icon hears X events of its own windows (SDL hands over every X event it reads as
// SDL_SYSWMEVENT) and the wake events.
class SdlEventListener {
 public:
  virtual ~SdlEventListener() = default;
  virtual void on_x_event(const ::_XEvent& event) = 0;
  virtual void on_wake(WakeCode code) = 0;
};
void set_sdl_event_listener(SdlEventListener* listener);
// True when the event was a wake or system event (handed to the listener, if any).
bool handle_sdl_side_event(const SDL_Event& event);

}  // namespace glw
