// The tray icon's Linux stand-in on Xlib: a 32x32 window that docks into a system tray by
// XEmbed (the owner of _NET_SYSTEM_TRAY_S<screen>) or stands alone at the screen's
// bottom-right. When its tray host ends it stands alone again, in a new window when the host
// took the old one down, until the next host announces itself. It lives on SDL's X
// connection, so its events end SDL's wait like any other.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/log.hpp"
#include "platform/linux/end_signal.hpp"
#include "platform/linux/sdl_video.hpp"
#include "platform/tray_icon.hpp"

namespace glw {
namespace {

constexpr int ICON_SIZE = 32;
constexpr std::array<std::uint8_t, ICON_SIZE * ICON_SIZE * 4> ICON_RGBA = {
#include "tray_icon_pixels.inc"
};
// What the picture's transparent corners show.
constexpr std::array<int, 3> ICON_BACKGROUND = {0x2B, 0x2B, 0x2B};
constexpr long SYSTEM_TRAY_REQUEST_DOCK = 0;
constexpr Time DOUBLE_CLICK_MS = 400;

int mask_shift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

class X11TrayIcon final : public TrayIcon, public SdlEventListener {
 public:
  X11TrayIcon(SDL_Window* host, Display* display, std::string_view tooltip)
      : host_(host), display_(display), screen_(DefaultScreen(display)), root_(RootWindow(display, screen_)) {
    tooltip_ = tooltip;
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen_);
    tray_selection_ = XInternAtom(display_, selection.c_str(), False);
    tray_opcode_ = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
    manager_ = XInternAtom(display_, "MANAGER", False);
    xembed_info_ = XInternAtom(display_, "_XEMBED_INFO", False);
    net_wm_name_ = XInternAtom(display_, "_NET_WM_NAME", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    make_window();
    // The tray host announces itself with a MANAGER message to the root window.
    XWindowAttributes root_attributes{};
    XGetWindowAttributes(display_, root_, &root_attributes);
    XSelectInput(display_, root_, root_attributes.your_event_mask | StructureNotifyMask);
    set_sdl_event_listener(this);
    dock_or_stand_alone();
    XFlush(display_);
  }

  ~X11TrayIcon() override {
    set_sdl_event_listener(nullptr);
    XDestroyWindow(display_, icon_);
    if (picture_ != 0) XFreePixmap(display_, picture_);
    XFlush(display_);
    SDL_DestroyWindow(host_);
  }

  TrayWindowState& state() override { return state_; }
  const std::string& tooltip() const override { return tooltip_; }
  void set_tooltip(std::string_view text) override {
    if (text == tooltip_) return;
    tooltip_ = text;
    write_name();
    XFlush(display_);
  }
  void re_add() override {
    dock_or_stand_alone();
    XFlush(display_);
  }
  bool show_balloon(BalloonLevel level, std::string_view title, std::string_view text) override {
    GLW_INFO("{}", balloon_log_line(level, title, text));
    return true;
  }
  std::optional<std::uint32_t> show_menu(const std::vector<TrayMenuItem>& items) override;
  NativeWindow window() override { return {reinterpret_cast<void*>(icon_)}; }
  std::function<void()> share_ended_poster() override {
    return [] { post_sdl_wake(WakeCode::ShareEnded); };
  }

  void on_wake(WakeCode code) override {
    if (code == WakeCode::ShareEnded) state_.events.push_back({TrayEventKind::Wake});
    if (code == WakeCode::ShowRequest) state_.events.push_back({TrayEventKind::ShowRequest});
  }

  void on_x_event(const XEvent& e) override {
    switch (e.type) {
      case ButtonPress:
        if (e.xbutton.window != icon_) break;
        if (e.xbutton.button == Button3) {
          state_.events.push_back({TrayEventKind::ContextMenu, e.xbutton.x_root, e.xbutton.y_root});
        } else if (e.xbutton.button == Button1) {
          // A single left click does nothing; the second of a quick pair opens.
          if (last_click_ != 0 && e.xbutton.time - last_click_ <= DOUBLE_CLICK_MS) {
            state_.events.push_back({TrayEventKind::Activate});
            last_click_ = 0;
          } else {
            last_click_ = e.xbutton.time == 0 ? 1 : e.xbutton.time;
          }
        }
        break;
      case KeyPress: {
        if (e.xkey.window != icon_) break;
        XKeyEvent key = e.xkey;
        const KeySym sym = XLookupKeysym(&key, 0);
        if (sym == XK_Return || sym == XK_KP_Enter || sym == XK_space) state_.events.push_back({TrayEventKind::Activate});
        break;
      }
      case ReparentNotify:
        if (e.xreparent.window != icon_) break;
        embedded_ = e.xreparent.parent != root_;
        if (!embedded_) {
          // Back on the root window: its tray host ended and the server took the icon back from
          // the host's save-set, or the host let go of its icons. A new host may be there already.
          GLW_INFO("tray icon: out of its system tray");
          dock_or_stand_alone();
          XFlush(display_);
        }
        break;
      case DestroyNotify:
        if (e.xdestroywindow.window == icon_) {
          // A tray host that kept no save-set took the icon down with it when it ended.
          GLW_INFO("tray icon: gone with its system tray; making it again");
          XFreePixmap(display_, picture_);
          picture_ = 0;
          embedded_ = false;
          make_window();
          dock_or_stand_alone();
          XFlush(display_);
        } else if (e.xdestroywindow.window == asked_) {
          // The host that was asked to take the icon ended; if it never did, the icon is hidden.
          asked_ = 0;
          if (!embedded_) {
            dock_or_stand_alone();
            XFlush(display_);
          }
        }
        break;
      case ClientMessage:
        if (e.xclient.window == root_ && e.xclient.message_type == manager_ &&
            static_cast<Atom>(e.xclient.data.l[1]) == tray_selection_) {
          // A tray host (re)started: what Windows calls "TaskbarCreated".
          state_.re_add = true;
          state_.events.push_back({TrayEventKind::Wake});
        }
        break;
      default:
        break;
    }
  }

 private:
  // The icon's window on the root, unmapped: named, with its XEmbed info and its picture.
  void make_window() {
    XSetWindowAttributes attributes{};
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | StructureNotifyMask | ExposureMask;
    icon_ = XCreateWindow(display_, root_, 0, 0, ICON_SIZE, ICON_SIZE, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWEventMask, &attributes);
    XClassHint hint{const_cast<char*>("glintway_tray"), const_cast<char*>("glintway_tray")};
    XSetClassHint(display_, icon_, &hint);
    const std::array<long, 2> info = {0, 1};  // XEmbed version 0, mapped
    XChangeProperty(display_, icon_, xembed_info_, xembed_info_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info.data()), 2);
    XSizeHints size{};
    size.flags = PMinSize | PMaxSize | USPosition;
    size.min_width = size.max_width = ICON_SIZE;
    size.min_height = size.max_height = ICON_SIZE;
    XSetWMNormalHints(display_, icon_, &size);
    write_name();
    paint_picture();
  }

  void write_name() {
    XChangeProperty(display_, icon_, net_wm_name_, utf8_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(tooltip_.data()), static_cast<int>(tooltip_.size()));
    XStoreName(display_, icon_, tooltip_.c_str());
  }

  void paint_picture() {
    Visual* visual = DefaultVisual(display_, screen_);
    const int depth = DefaultDepth(display_, screen_);
    picture_ = XCreatePixmap(display_, icon_, ICON_SIZE, ICON_SIZE, static_cast<unsigned>(depth));
    auto* data = static_cast<char*>(std::calloc(ICON_SIZE * ICON_SIZE, 4));
    XImage* image = XCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, 0, data, ICON_SIZE,
                                 ICON_SIZE, 32, 0);
    if (image == nullptr) {
      std::free(data);
      return;
    }
    const int rs = mask_shift(visual->red_mask), gs = mask_shift(visual->green_mask), bs = mask_shift(visual->blue_mask);
    for (int y = 0; y < ICON_SIZE; ++y) {
      for (int x = 0; x < ICON_SIZE; ++x) {
        const std::uint8_t* p = &ICON_RGBA[static_cast<std::size_t>((y * ICON_SIZE + x) * 4)];
        std::array<unsigned long, 3> c{};
        for (int i = 0; i < 3; ++i) c[i] = static_cast<unsigned long>((p[i] * p[3] + ICON_BACKGROUND[i] * (255 - p[3])) / 255);
        XPutPixel(image, x, y, (c[0] << rs) | (c[1] << gs) | (c[2] << bs));
      }
    }
    GC gc = XCreateGC(display_, picture_, 0, nullptr);
    XPutImage(display_, picture_, gc, image, 0, 0, 0, 0, ICON_SIZE, ICON_SIZE);
    XFreeGC(display_, gc);
    XDestroyImage(image);
    // The server repaints the picture itself whenever the window shows.
    XSetWindowBackgroundPixmap(display_, icon_, picture_);
    XClearWindow(display_, icon_);
  }

  // Asks the system tray's host to take the icon in, or shows it alone when there is none. The
  // icon is hidden until the host takes it, so the host's end is watched: a host that ends
  // before it did (one letting go of its icons as it quits) leaves the icon to stand alone.
  void dock_or_stand_alone() {
    const Window owner = XGetSelectionOwner(display_, tray_selection_);
    if (owner == 0) {
      asked_ = 0;
      stand_alone();
      return;
    }
    if (owner != asked_) XSelectInput(display_, owner, StructureNotifyMask);
    asked_ = owner;
    XUnmapWindow(display_, icon_);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = owner;
    e.xclient.message_type = tray_opcode_;
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = SYSTEM_TRAY_REQUEST_DOCK;
    e.xclient.data.l[2] = static_cast<long>(icon_);
    XSendEvent(display_, owner, False, NoEventMask, &e);
  }

  void stand_alone() {
    const int x = DisplayWidth(display_, screen_) - ICON_SIZE;
    const int y = DisplayHeight(display_, screen_) - ICON_SIZE;
    XMoveResizeWindow(display_, icon_, x, y, ICON_SIZE, ICON_SIZE);  // a tray host may have resized it
    XMapRaised(display_, icon_);
  }

  SDL_Window* host_;
  Display* display_;
  int screen_;
  Window root_;
  Window icon_ = 0;
  Pixmap picture_ = 0;
  Atom tray_selection_ = 0, tray_opcode_ = 0, manager_ = 0, xembed_info_ = 0, net_wm_name_ = 0, utf8_ = 0;
  Window asked_ = 0;       // the tray host last asked to take the icon in, while it lives
  bool embedded_ = false;  // a host holds the icon
  Time last_click_ = 0;
  std::string tooltip_;
  TrayWindowState state_;
};

// The classic menu: an override-redirect window at the pointer, drawn with Xft, holding the
// pointer and keyboard until a choice, Esc, a click elsewhere or an end signal.
class ClassicMenu {
 public:
  ClassicMenu(Display* display, const std::vector<TrayMenuItem>& items) : display_(display), items_(items) {}

  std::optional<std::uint32_t> run() {
    const int screen = DefaultScreen(display_);
    const Window root = RootWindow(display_, screen);
    XftFont* font = XftFontOpenName(display_, screen, "DejaVu Sans:size=10");
    if (font == nullptr) return std::nullopt;
    font_ = font;
    row_ = font->ascent + font->descent + 10;
    int width = 120;
    for (const TrayMenuItem& item : items_) {
      if (item.separator) continue;
      XGlyphInfo extents{};
      XftTextExtentsUtf8(display_, font, reinterpret_cast<const FcChar8*>(item.label.data()),
                         static_cast<int>(item.label.size()), &extents);
      width = std::max(width, extents.xOff + 2 * PAD);
    }
    int height = 2;
    for (const TrayMenuItem& item : items_) height += item.separator ? SEPARATOR : row_;
    width_ = width;
    height_ = height;

    Window child = 0;
    int px = 0, py = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    Window pointer_root = 0;
    XQueryPointer(display_, root, &pointer_root, &child, &px, &py, &wx, &wy, &mask);
    const int sw = DisplayWidth(display_, screen), sh = DisplayHeight(display_, screen);
    const int x = px + width > sw ? std::max(0, px - width) : px;
    const int y = py + height > sh ? std::max(0, py - height) : py;

    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
    attributes.background_pixel = WhitePixel(display_, screen);
    menu_ = XCreateWindow(display_, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 1,
                          CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWEventMask | CWBackPixel, &attributes);
    XClassHint hint{const_cast<char*>("glintway_menu"), const_cast<char*>("glintway_menu")};
    XSetClassHint(display_, menu_, &hint);
    XMapRaised(display_, menu_);
    draw_ = XftDrawCreate(display_, menu_, DefaultVisual(display_, screen), DefaultColormap(display_, screen));
    alloc(text_, "#1F1F1F");
    alloc(grey_, "#A0A0A0");
    alloc(hover_, "#CCE4F7");
    alloc(back_, "#F5F5F5");
    XSync(display_, False);
    // The window must be viewable before it can hold the pointer.
    XEvent e;
    const bool shown = next_event(ExposureMask, e);
    if (shown) paint();
    // Another client may hold a grab for a moment (the click that opened the menu): try for up
    // to a second, as a menu that cannot hold the pointer never learns of a click elsewhere.
    bool pointer = false, keyboard = false;
    for (int attempt = 0; shown && attempt < 50 && !(pointer && keyboard); ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!pointer)
        pointer = XGrabPointer(display_, menu_, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                               GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime) == GrabSuccess;
      if (!keyboard)
        keyboard = XGrabKeyboard(display_, menu_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    }
    if (shown && (!pointer || !keyboard)) GLW_WARN("tray menu: could not take the pointer and keyboard");

    std::optional<std::uint32_t> chosen;
    bool pressed_inside = false;
    for (bool open = shown; open;) {
      if (!next_event(ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask, e)) break;
      switch (e.type) {
        case Expose:
          paint();
          break;
        case MotionNotify:
          hover(item_at(e.xmotion.x, e.xmotion.y));
          break;
        case ButtonPress:
          if (item_at(e.xbutton.x, e.xbutton.y) < 0 && !inside(e.xbutton.x, e.xbutton.y)) open = false;  // elsewhere
          else pressed_inside = true;
          break;
        case ButtonRelease: {
          // The release of the click that opened the menu chooses nothing.
          if (!pressed_inside) break;
          const int index = item_at(e.xbutton.x, e.xbutton.y);
          if (index >= 0) {
            chosen = items_[static_cast<std::size_t>(index)].id;
            open = false;
          }
          break;
        }
        case KeyPress: {
          const KeySym sym = XLookupKeysym(&e.xkey, 0);
          if (sym == XK_Escape) {
            open = false;
          } else if (sym == XK_Down || sym == XK_Up) {
            step(sym == XK_Down ? 1 : -1);
          } else if ((sym == XK_Return || sym == XK_KP_Enter) && hovered_ >= 0) {
            chosen = items_[static_cast<std::size_t>(hovered_)].id;
            open = false;
          }
          break;
        }
        default:
          break;
      }
    }
    XUngrabKeyboard(display_, CurrentTime);
    XUngrabPointer(display_, CurrentTime);
    for (XftColor* c : {&text_, &grey_, &hover_, &back_})
      XftColorFree(display_, DefaultVisual(display_, screen), DefaultColormap(display_, screen), c);
    XftDrawDestroy(draw_);
    XDestroyWindow(display_, menu_);
    XftFontClose(display_, font);
    XFlush(display_);
    if (chosen && *chosen == 0) return std::nullopt;
    return chosen;
  }

 private:
  static constexpr int PAD = 14;
  static constexpr int SEPARATOR = 9;

  void alloc(XftColor& colour, const char* name) {
    const int screen = DefaultScreen(display_);
    XftColorAllocName(display_, DefaultVisual(display_, screen), DefaultColormap(display_, screen), name, &colour);
  }

  // The menu window's next event of `mask`, or false once the process is asked to end: the X
  // connection and the end signal are waited on together, as a blocking Xlib read would keep
  // the tray from ending while the menu is open.
  bool next_event(long mask, XEvent& e) {
    const int ended = end_signal_fd();
    while (true) {
      pollfd end{ended, POLLIN, 0};
      if (ended >= 0 && poll(&end, 1, 0) > 0) return false;
      if (XCheckWindowEvent(display_, menu_, mask, &e)) return true;
      pollfd both[2] = {{ConnectionNumber(display_), POLLIN, 0}, {ended, POLLIN, 0}};
      if (poll(both, 2, -1) < 0 && errno != EINTR) return false;
    }
  }

  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

  // The enabled label under a point, or -1.
  int item_at(int x, int y) const {
    if (!inside(x, y)) return -1;
    int top = 1;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const int h = items_[i].separator ? SEPARATOR : row_;
      if (y >= top && y < top + h) return !items_[i].separator && items_[i].enabled ? static_cast<int>(i) : -1;
      top += h;
    }
    return -1;
  }

  void hover(int index) {
    if (index == hovered_) return;
    hovered_ = index;
    paint();
  }

  void step(int direction) {
    const int n = static_cast<int>(items_.size());
    int i = hovered_;
    for (int k = 0; k < n; ++k) {
      i = ((i < 0 ? (direction > 0 ? -1 : 0) : i) + direction + n) % n;
      if (!items_[static_cast<std::size_t>(i)].separator && items_[static_cast<std::size_t>(i)].enabled) {
        hover(i);
        return;
      }
    }
  }

  void paint() {
    XftDrawRect(draw_, &back_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    int top = 1;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const TrayMenuItem& item = items_[i];
      if (item.separator) {
        XftDrawRect(draw_, &grey_, 6, top + SEPARATOR / 2, static_cast<unsigned>(width_ - 12), 1);
        top += SEPARATOR;
        continue;
      }
      if (static_cast<int>(i) == hovered_)
        XftDrawRect(draw_, &hover_, 1, top, static_cast<unsigned>(width_ - 2), static_cast<unsigned>(row_));
      XftDrawStringUtf8(draw_, item.enabled ? &text_ : &grey_, font_, PAD, top + 5 + font_->ascent,
                        reinterpret_cast<const FcChar8*>(item.label.data()), static_cast<int>(item.label.size()));
      top += row_;
    }
    XFlush(display_);
  }

  Display* display_;
  const std::vector<TrayMenuItem>& items_;
  XftFont* font_ = nullptr;
  XftDraw* draw_ = nullptr;
  XftColor text_{}, grey_{}, hover_{}, back_{};
  Window menu_ = 0;
  int row_ = 20, width_ = 0, height_ = 0, hovered_ = -1;
};

std::optional<std::uint32_t> X11TrayIcon::show_menu(const std::vector<TrayMenuItem>& items) {
  if (items.empty()) return std::nullopt;
  return ClassicMenu(display_, items).run();
}

}  // namespace

std::expected<std::unique_ptr<TrayIcon>, WindowsError> create_tray_icon(std::string_view tooltip) {
  if (!sdl_video_ready()) return std::unexpected(WindowsError{0, SDL_GetError()});
  // A hidden SDL window lends us SDL's X connection.
  SDL_Window* host = SDL_CreateWindow("glintway_tray", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
  if (host == nullptr) return std::unexpected(WindowsError{0, SDL_GetError()});
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(host, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
    SDL_DestroyWindow(host);
    return std::unexpected(WindowsError{0, "the tray icon needs an X11 display"});
  }
  return std::make_unique<X11TrayIcon>(host, info.info.x11.display, tooltip);
}

}  // namespace glw
