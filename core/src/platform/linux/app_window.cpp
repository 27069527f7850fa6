// Program windows on SDL2 (X11): SDL events are handed to the portable procedure as the Win32
// messages they stand for, so both systems share one translation.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/app_window.hpp"
#include "platform/linux/sdl_video.hpp"
#include "platform/win32_numbers.hpp"

namespace glw {
namespace {

// SDL reports errors as text only, so the code is 0 and the message is SDL's last error.
WindowsError sdl_failure() { return WindowsError{0, SDL_GetError()}; }

// Packs x into the low 16 bits and y into the next 16, as Win32 packs points; negative values keep
// their 16-bit two's complement, e.g. x=-1, y=2 gives 0x0002FFFF.
std::int64_t point_lparam(int x, int y) {
  return static_cast<std::int64_t>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) |
                                   static_cast<std::uint32_t>(x & 0xFFFF));
}

// SDL's key codes as Windows virtual keys; 0 for keys the GUI does not know.
std::uint32_t virtual_key(SDL_Keycode key) {
  // SDL's letter and digit keycodes are contiguous ASCII ranges, so an offset from the first key
  // maps each one.
  if (key >= SDLK_a && key <= SDLK_z) return vkey::LetterA + static_cast<std::uint32_t>(key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return vkey::Digit0 + static_cast<std::uint32_t>(key - SDLK_0);
  // SDL orders keypad 1 to 9 and puts keypad 0 after them, so this range starts at 1 and keypad 0
  // is mapped in the switch; SDLK_KP_5 gives Numpad0 + 5.
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return vkey::Numpad0 + 1 + static_cast<std::uint32_t>(key - SDLK_KP_1);
  if (key >= SDLK_F1 && key <= SDLK_F12) return vkey::F1 + static_cast<std::uint32_t>(key - SDLK_F1);
  switch (key) {
    case SDLK_KP_0: return vkey::Numpad0;
    case SDLK_BACKSPACE: return vkey::Back;
    case SDLK_TAB: return vkey::Tab;
    // Both Enter keys become Return, and below left and right modifiers fold into the generic
    // Shift, Control and Menu keys.
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return vkey::Return;
    case SDLK_ESCAPE: return vkey::Escape;
    case SDLK_SPACE: return vkey::Space;
    case SDLK_PAGEUP: return vkey::Prior;
    case SDLK_PAGEDOWN: return vkey::Next;
    case SDLK_END: return vkey::End;
    case SDLK_HOME: return vkey::Home;
    case SDLK_LEFT: return vkey::Left;
    case SDLK_UP: return vkey::Up;
    case SDLK_RIGHT: return vkey::Right;
    case SDLK_DOWN: return vkey::Down;
    case SDLK_INSERT: return vkey::Insert;
    case SDLK_DELETE: return vkey::Delete;
    case SDLK_SEMICOLON: return vkey::Oem1;
    case SDLK_EQUALS: return vkey::OemPlus;
    case SDLK_COMMA: return vkey::OemComma;
    case SDLK_MINUS: return vkey::OemMinus;
    case SDLK_PERIOD: return vkey::OemPeriod;
    case SDLK_SLASH: return vkey::Oem2;
    case SDLK_BACKQUOTE: return vkey::Oem3;
    case SDLK_LEFTBRACKET: return vkey::Oem4;
    case SDLK_BACKSLASH: return vkey::Oem5;
    case SDLK_RIGHTBRACKET: return vkey::Oem6;
    case SDLK_QUOTE: return vkey::Oem7;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return vkey::Shift;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return vkey::Control;
    case SDLK_LALT:
    case SDLK_RALT: return vkey::Menu;
    default: return 0;
  }
}

// Cursor kinds index a seven-entry table; each system cursor is created on first use and cached in
// the static array. A kind outside the table gives null, which apply_cursor treats as "hide the
// cursor".
SDL_Cursor* system_cursor(std::uint8_t kind) {
  static std::array<SDL_Cursor*, 7> cursors{};
  static constexpr std::array<SDL_SystemCursor, 7> ids = {SDL_SYSTEM_CURSOR_ARROW,  SDL_SYSTEM_CURSOR_HAND,
                                                          SDL_SYSTEM_CURSOR_IBEAM,  SDL_SYSTEM_CURSOR_SIZEWE,
                                                          SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_NO,
                                                          SDL_SYSTEM_CURSOR_WAIT};
  if (kind >= ids.size()) return nullptr;
  if (cursors[kind] == nullptr) cursors[kind] = SDL_CreateSystemCursor(ids[kind]);
  return cursors[kind];
}

class SdlAppWindow;

// The windows whose events this process hands out, by SDL window id.
std::mutex registry_lock;
// Every access goes through registry_lock, because constructors and destructors may run on other
// threads than the event pump.
std::map<Uint32, SdlAppWindow*>& registry() {
  static std::map<Uint32, SdlAppWindow*> windows;
  return windows;
}

class SdlAppWindow final : public SystemWindow {
 public:
  // Registering under the SDL window id is what lets pump_window_messages route events to this
  // object.
  SdlAppWindow(SDL_Window* window, WindowKind, WindowMessageHandler& handler)
      : window_(window), handler_(handler) {
    std::lock_guard lock(registry_lock);
    registry()[SDL_GetWindowID(window_)] = this;
  }
  // The entry is removed before SDL_DestroyWindow, while the window can still answer
  // SDL_GetWindowID.
  ~SdlAppWindow() override {
    {
      std::lock_guard lock(registry_lock);
      registry().erase(SDL_GetWindowID(window_));
    }
    SDL_DestroyWindow(window_);
  }

  NativeWindow native() override { return {window_}; }

  std::uint32_t dpi() override { return x11_dpi(window_); }

  PixelRect work_area() override {
    SDL_Rect r{};
    const int index = SDL_GetWindowDisplayIndex(window_);
    // A window not on any display (index < 0) falls back to display 0; if SDL fails, a 1280x720
    // area at the origin is assumed. SDL's x, y, w, h become edges, e.g. x=0, w=1920 gives right
    // 1920.
    if (SDL_GetDisplayUsableBounds(index < 0 ? 0 : index, &r) != 0) return {0, 0, 1280, 720};
    return {r.x, r.y, r.x + r.w, r.y + r.h};
  }

  PixelRect monitor_rect() override {
    SDL_Rect r{};
    const int index = SDL_GetWindowDisplayIndex(window_);
    if (SDL_GetDisplayBounds(index < 0 ? 0 : index, &r) != 0) return {0, 0, 1280, 720};
    return {r.x, r.y, r.x + r.w, r.y + r.h};
  }

  std::expected<FrameInsets, WindowsError> frame_insets() override {
    int top = 0, left = 0, bottom = 0, right = 0;
    // Without a window manager there is no frame, and SDL says so by failing.
    if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) return FrameInsets{};
    // SDL gives border thicknesses as positive numbers; negating left and top means adding each
    // inset to the matching client edge gives the outer edge, e.g. a 4-pixel left border moves
    // left 100 to 96.
    return FrameInsets{-left, -top, right, bottom};
  }

  std::expected<void, WindowsError> place_client(PixelRect client) override {
    // SDL sizes must be positive, so an empty or inverted rectangle is refused before anything
    // moves.
    if (client.width() <= 0 || client.height() <= 0) return std::unexpected(WindowsError{0, "empty window rectangle"});
    SDL_SetWindowSize(window_, client.width(), client.height());
    SDL_SetWindowPosition(window_, client.left, client.top);
    return {};
  }

  void show() override { SDL_ShowWindow(window_); }
  void hide() override { SDL_HideWindow(window_); }
  bool visible() override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN) != 0; }
  std::optional<PixelRect> outer_rect() override { return std::nullopt; }
  std::optional<PixelRect> visible_frame_bounds() override { return std::nullopt; }
  void move_by(std::int32_t dx, std::int32_t dy) override {
    int x = 0, y = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_SetWindowPosition(window_, x + dx, y + dy);
  }

  // Pins the window above others, then gives it the rectangle's size and position.
  void set_rect_topmost(PixelRect outer) override {
    SDL_SetWindowAlwaysOnTop(window_, SDL_TRUE);
    SDL_SetWindowSize(window_, outer.width(), outer.height());
    SDL_SetWindowPosition(window_, outer.left, outer.top);
  }

  void bring_to_front() override {
    SDL_RaiseWindow(window_);
    SDL_SetWindowInputFocus(window_);
  }

  std::pair<std::uint32_t, std::uint32_t> client_size() override {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    return {static_cast<std::uint32_t>(w < 0 ? 0 : w), static_cast<std::uint32_t>(h < 0 ? 0 : h)};
  }

  // The handler chooses the cursor kind; a kind without a system cursor hides the pointer.
  void apply_cursor() override {
    const std::uint8_t kind = handler_.cursor();
    if (SDL_Cursor* cursor = system_cursor(kind)) {
      SDL_SetCursor(cursor);
      SDL_ShowCursor(SDL_ENABLE);
    } else {
      SDL_ShowCursor(SDL_DISABLE);
    }
  }

  // Stores position and size for restore_placement; reports false when the size is not positive,
  // which is the same test restore_placement uses to refuse.
  bool save_placement() override {
    SDL_GetWindowPosition(window_, &saved_.x, &saved_.y);
    SDL_GetWindowSize(window_, &saved_.w, &saved_.h);
    return saved_.w > 0 && saved_.h > 0;
  }
  void enter_full_screen(PixelRect monitor) override {
    // With a window manager, SDL's desktop full-screen mode is used and the monitor rectangle is
    // ignored.
    if (x11_has_window_manager()) {
      SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
      return;
    }
    // Nobody to ask for full screen: cover the monitor with a borderless window.
    SDL_SetWindowBordered(window_, SDL_FALSE);
    SDL_SetWindowSize(window_, monitor.width(), monitor.height());
    SDL_SetWindowPosition(window_, monitor.left, monitor.top);
    SDL_RaiseWindow(window_);
  }
  bool restore_placement() override {
    if (saved_.w <= 0 || saved_.h <= 0) return false;
    // The saved x, y, w, h become edges, e.g. {10, 20, 800, 600} gives {10, 20, 810, 620}.
    windowed({saved_.x, saved_.y, saved_.x + saved_.w, saved_.y + saved_.h});
    return true;
  }
  void leave_full_screen_to(PixelRect client) override { windowed(client); }

  // One SDL event for this window, as Win32 messages.
  void dispatch(const SDL_Event& e) {
    switch (e.type) {
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const std::uint32_t vk = virtual_key(e.key.keysym.sym);
        const bool down = e.type == SDL_KEYDOWN;
        // Win32 sets lParam bit 30 when the key was already down, so SDL's auto-repeat key-downs
        // carry it; the scan-code and count bits stay zero.
        const std::int64_t lparam = down && e.key.repeat != 0 ? (std::int64_t{1} << 30) : 0;
        send(down ? winmsg::KeyDown : winmsg::KeyUp, vk, lparam);
        break;
      }
      case SDL_TEXTINPUT: {
        // Each UTF-16 unit goes as its own Char message, so a character outside the BMP arrives as
        // a surrogate pair, as on Win32.
        const std::u16string units = utf8_units(e.text.text);
        for (char16_t u : units) send(winmsg::Char, u, 0);
        break;
      }
      case SDL_MOUSEMOTION:
        send(winmsg::MouseMove, 0, point_lparam(e.motion.x, e.motion.y));
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        const bool down = e.type == SDL_MOUSEBUTTONDOWN;
        const std::int64_t at = point_lparam(e.button.x, e.button.y);
        switch (e.button.button) {
          case SDL_BUTTON_LEFT:
            // SDL counts clicks; a second click and any after it within the click time arrive as
            // double clicks.
            send(down ? (e.button.clicks >= 2 ? winmsg::LButtonDblClk : winmsg::LButtonDown) : winmsg::LButtonUp, 0, at);
            break;
          case SDL_BUTTON_RIGHT: send(down ? winmsg::RButtonDown : winmsg::RButtonUp, 0, at); break;
          case SDL_BUTTON_MIDDLE: send(down ? winmsg::MButtonDown : winmsg::MButtonUp, 0, at); break;
          case SDL_BUTTON_X1:
          case SDL_BUTTON_X2: {
            const std::uint64_t which = e.button.button == SDL_BUTTON_X1 ? winmsg::XButton1 : winmsg::XButton2;
            // As in Win32, the X button number goes in the high word of wParam.
            send(down ? winmsg::XButtonDown : winmsg::XButtonUp, which << 16, at);
            break;
          }
          default: break;
        }
        break;
      }
      case SDL_MOUSEWHEEL: {
        // SDL's rule: in flipped mode the values are reversed, and multiplying by -1 turns them
        // back.
        const float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        if (e.wheel.preciseY != 0) send(winmsg::MouseWheel, wheel_wparam(e.wheel.preciseY * flip), 0);
        if (e.wheel.preciseX != 0) send(winmsg::MouseHWheel, wheel_wparam(e.wheel.preciseX * flip), 0);
        break;
      }
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          // Losing focus sends both KillFocus and a deactivation, since SDL has one event for what
          // Win32 reports as two.
          case SDL_WINDOWEVENT_FOCUS_GAINED: send(winmsg::SetFocus, 0, 0); break;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            send(winmsg::KillFocus, 0, 0);
            send(winmsg::Activate, winmsg::WaInactive, 0);
            break;
          case SDL_WINDOWEVENT_LEAVE: send(winmsg::MouseLeave, 0, 0); break;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            // The new client size is packed like a point: width in the low word, height in the
            // high word.
            send(winmsg::Size, 0, point_lparam(e.window.data1, e.window.data2));
            break;
          case SDL_WINDOWEVENT_EXPOSED: {
            // X keeps no copy of a window's pixels: what was drawn before the window was mapped,
            // or while it was covered, is gone. Ask for a redraw the way a new size does, or a
            // still stream's only picture would never be seen.
            int w = 0, h = 0;
            SDL_GetWindowSize(window_, &w, &h);
            if (w > 0 && h > 0) send(winmsg::Size, 0, point_lparam(w, h));
            break;
          }
          // Only asks the handler to close; the window is destroyed only when this object is.
          case SDL_WINDOWEVENT_CLOSE: send(winmsg::Close, 0, 0); break;
          default: break;
        }
        break;
      default:
        break;
    }
  }

 private:
  // Converts lines to Win32 wheel units (120 per notch), clamped to the int16 range and put in the
  // high word: 1.5 lines gives 180, i.e. 0x00B4 << 16, and -1 line gives -120, i.e. 0xFF88 << 16.
  static std::uint64_t wheel_wparam(float lines) {
    const long units = std::lround(std::clamp(lines * 120.0f, -32768.0f, 32767.0f));
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(units))) << 16;
  }

  static std::u16string utf8_units(const char* text);

  // Each message goes straight to the handler; the flags in its answer turn mouse capture on or
  // off.
  void send(std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
    const WindowAnswer answer = handler_.on_message(message, wparam, lparam);
    // Keeps drags that leave the window.
    if (answer.actions & WINDOW_CAPTURE) SDL_CaptureMouse(SDL_TRUE);
    if (answer.actions & WINDOW_RELEASE) SDL_CaptureMouse(SDL_FALSE);
  }

  // Undoes both ways of going full screen: the desktop mode and the borderless cover. It restores
  // a resizable bordered frame, then applies the client size and position.
  void windowed(PixelRect client) {
    SDL_SetWindowFullscreen(window_, 0);
    SDL_SetWindowBordered(window_, SDL_TRUE);
    SDL_SetWindowResizable(window_, SDL_TRUE);
    SDL_SetWindowSize(window_, client.width(), client.height());
    SDL_SetWindowPosition(window_, client.left, client.top);
  }

  SDL_Window* window_;
  WindowMessageHandler& handler_;
  SDL_Rect saved_{};
};

// Decodes by lead byte and takes continuation bytes only while they have the 10xxxxxx form, so a
// cut-off sequence gives the bits read so far. Code points from 0x10000 up become surrogate pairs:
// U+1F600 minus 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
std::u16string SdlAppWindow::utf8_units(const char* text) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    char32_t cp = 0;
    int extra = 0;
    if (*p < 0x80) {
      cp = *p;
    } else if ((*p & 0xE0) == 0xC0) {
      cp = *p & 0x1F;
      extra = 1;
    } else if ((*p & 0xF0) == 0xE0) {
      cp = *p & 0x0F;
      extra = 2;
    } else {
      cp = *p & 0x07;
      extra = 3;
    }
    ++p;
    for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i, ++p) cp = (cp << 6) | (*p & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// The lock covers only the lookup; ids with no registered window give null.
SdlAppWindow* window_for(Uint32 id) {
  std::lock_guard lock(registry_lock);
  const auto it = registry().find(id);
  return it == registry().end() ? nullptr : it->second;
}

// Other event types give 0 and so are sent to no registered window.
Uint32 event_window_id(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    case SDL_WINDOWEVENT: return e.window.windowID;
    default: return 0;
  }
}

}  // namespace

// Windows are created hidden, 100x100 at the origin and OpenGL-capable; the caller places them and
// shows them later. Popups are borderless, stay on top and stay off the taskbar.
std::expected<std::unique_ptr<SystemWindow>, WindowsError> create_system_window(WindowKind kind,
                                                                                 std::string_view title,
                                                                                 WindowMessageHandler& handler) {
  // Fails with SDL's last error when the video subsystem is not ready.
  if (!sdl_video_ready()) return std::unexpected(sdl_failure());
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
  switch (kind) {
    case WindowKind::FullScreen:
      // Without a window manager the placement's monitor rectangle, borderless, is the full screen.
      flags |= SDL_WINDOW_RESIZABLE | (x11_has_window_manager() ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_BORDERLESS);
      break;
    case WindowKind::Resizable: flags |= SDL_WINDOW_RESIZABLE; break;
    case WindowKind::Fixed: break;
    case WindowKind::Popup:
      flags |= SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR;
      break;
  }
  // Copied because SDL needs a NUL-terminated title, and a string_view need not have one.
  const std::string name(title);
  SDL_Window* window = SDL_CreateWindow(name.c_str(), 0, 0, 100, 100, flags);
  if (window == nullptr) return std::unexpected(sdl_failure());
  return std::make_unique<SdlAppWindow>(window, kind, handler);
}

// Picks the display whose bounds contain the point, or else the nearest by squared distance to its
// rectangle; ties keep the lower index. For a display spanning x 0 to 1919, x=2000 gives dx 81.
// The squares are computed in long long so large distances do not overflow.
std::optional<MonitorInfo> monitor_at_point(std::int32_t x, std::int32_t y) {
  if (!sdl_video_ready()) return std::nullopt;
  const int count = SDL_GetNumVideoDisplays();
  int best = -1;
  long long best_distance = 0;
  for (int i = 0; i < count; ++i) {
    SDL_Rect r{};
    if (SDL_GetDisplayBounds(i, &r) != 0) continue;
    const long long dx = x < r.x ? r.x - x : (x >= r.x + r.w ? x - (r.x + r.w - 1) : 0);
    const long long dy = y < r.y ? r.y - y : (y >= r.y + r.h ? y - (r.y + r.h - 1) : 0);
    const long long d = dx * dx + dy * dy;
    if (best < 0 || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  // No display with readable bounds means no answer.
  if (best < 0) return std::nullopt;
  SDL_Rect m{}, w{};
  SDL_GetDisplayBounds(best, &m);
  // If the usable area cannot be read, the full bounds serve as the work area.
  if (SDL_GetDisplayUsableBounds(best, &w) != 0) w = m;
  return MonitorInfo{{m.x, m.y, m.x + m.w, m.y + m.h}, {w.x, w.y, w.x + w.w, w.y + w.h}, x11_dpi(nullptr)};
}

// Drains every pending event. Side events are handled first; the rest go to the window whose id
// they carry. Events for windows not in the registry are dropped.
void pump_window_messages() {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  SDL_Event e;
  while (SDL_PollEvent(&e) != 0) {
    if (handle_sdl_side_event(e)) continue;
    if (SdlAppWindow* window = window_for(event_window_id(e))) window->dispatch(e);
  }
}

void wait_window_messages(std::uint32_t timeout_ms) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  // Passing null only waits and leaves the event queued for the next pump; SDL takes the timeout
  // as an int, so larger values are clamped to INT_MAX.
  SDL_WaitEventTimeout(nullptr, static_cast<int>(std::min<std::uint32_t>(timeout_ms, 0x7FFFFFFF)));
}

// SDL's queue is the process's: a posted user event ends the window thread's wait.
void wake_window_messages() { post_sdl_wake(WakeCode::Plain); }

}  // namespace glw
