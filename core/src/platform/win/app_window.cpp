// Program windows on Win32: two window classes, one procedure that hands every message to the
// window's portable handler and carries out its answer.
#include <windows.h>
#include <dwmapi.h>

#include <atomic>
#include <mutex>

#include "platform/app_window.hpp"
#include "platform/win/wide.hpp"
#include "platform/win32_numbers.hpp"

namespace glw {
namespace {

// Ties the portable message, activation, hit-test and mouse-button numbers that the handler gets
// through on_message to the Windows headers; any mismatch fails the build.
static_assert(winmsg::Size == WM_SIZE && winmsg::Activate == WM_ACTIVATE && winmsg::SetFocus == WM_SETFOCUS &&
              winmsg::KillFocus == WM_KILLFOCUS && winmsg::Close == WM_CLOSE && winmsg::EraseBkgnd == WM_ERASEBKGND &&
              winmsg::SetCursor == WM_SETCURSOR && winmsg::ContextMenu == WM_CONTEXTMENU &&
              winmsg::NcCreate == WM_NCCREATE && winmsg::KeyDown == WM_KEYDOWN && winmsg::KeyUp == WM_KEYUP &&
              winmsg::Char == WM_CHAR && winmsg::DeadChar == WM_DEADCHAR && winmsg::SysKeyDown == WM_SYSKEYDOWN &&
              winmsg::SysKeyUp == WM_SYSKEYUP && winmsg::MouseMove == WM_MOUSEMOVE &&
              winmsg::LButtonDown == WM_LBUTTONDOWN && winmsg::LButtonUp == WM_LBUTTONUP &&
              winmsg::LButtonDblClk == WM_LBUTTONDBLCLK && winmsg::RButtonDown == WM_RBUTTONDOWN &&
              winmsg::RButtonUp == WM_RBUTTONUP && winmsg::RButtonDblClk == WM_RBUTTONDBLCLK &&
              winmsg::MButtonDown == WM_MBUTTONDOWN && winmsg::MButtonUp == WM_MBUTTONUP &&
              winmsg::MouseWheel == WM_MOUSEWHEEL && winmsg::XButtonDown == WM_XBUTTONDOWN &&
              winmsg::XButtonUp == WM_XBUTTONUP && winmsg::MouseHWheel == WM_MOUSEHWHEEL &&
              winmsg::MouseLeave == WM_MOUSELEAVE && winmsg::DpiChanged == WM_DPICHANGED && winmsg::App == WM_APP &&
              winmsg::WaInactive == WA_INACTIVE && winmsg::HtClient == HTCLIENT && winmsg::XButton1 == XBUTTON1 &&
              winmsg::XButton2 == XBUTTON2);
// The same check for the virtual-key codes that key messages carry in wparam.
static_assert(vkey::Back == VK_BACK && vkey::Tab == VK_TAB && vkey::Return == VK_RETURN && vkey::Shift == VK_SHIFT &&
              vkey::Control == VK_CONTROL && vkey::Menu == VK_MENU && vkey::Escape == VK_ESCAPE &&
              vkey::Space == VK_SPACE && vkey::Prior == VK_PRIOR && vkey::Next == VK_NEXT && vkey::End == VK_END &&
              vkey::Home == VK_HOME && vkey::Left == VK_LEFT && vkey::Up == VK_UP && vkey::Right == VK_RIGHT &&
              vkey::Down == VK_DOWN && vkey::Insert == VK_INSERT && vkey::Delete == VK_DELETE &&
              vkey::Numpad0 == VK_NUMPAD0 && vkey::F1 == VK_F1 && vkey::F11 == VK_F11 && vkey::Oem1 == VK_OEM_1 &&
              vkey::OemPlus == VK_OEM_PLUS && vkey::OemComma == VK_OEM_COMMA && vkey::OemMinus == VK_OEM_MINUS &&
              vkey::OemPeriod == VK_OEM_PERIOD && vkey::Oem2 == VK_OEM_2 && vkey::Oem3 == VK_OEM_3 &&
              vkey::Oem4 == VK_OEM_4 && vkey::Oem5 == VK_OEM_5 && vkey::Oem6 == VK_OEM_6 && vkey::Oem7 == VK_OEM_7);

// Windows 11 values that mingw-w64 does not declare.
constexpr DWORD DWMWA_WINDOW_CORNER_PREFERENCE_VALUE = 33;
constexpr DWORD DWMWCP_ROUND_VALUE = 2;

constexpr wchar_t MAIN_CLASS[] = L"glintway";
constexpr wchar_t POPUP_CLASS[] = L"glintway_popup";

// Must run right after the failing Win32 call, before anything else can overwrite the thread's
// last error.
WindowsError last_window_error() { return windows_error_from_win32(GetLastError()); }

PixelRect from_rect(const RECT& r) {
  return {static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top), static_cast<std::int32_t>(r.right),
          static_cast<std::int32_t>(r.bottom)};
}
RECT to_rect(PixelRect r) { return {r.left, r.top, r.right, r.bottom}; }

struct KindStyle {
  const wchar_t* window_class;
  DWORD style, ex_style;
};

// Full screen is a frameless popup; the fixed kind has a caption and minimize box but no sizing
// border; the popup is a topmost tool window, kept off the taskbar.
KindStyle kind_style(WindowKind kind) {
  switch (kind) {
    case WindowKind::FullScreen: return {MAIN_CLASS, WS_POPUP, WS_EX_APPWINDOW};
    case WindowKind::Resizable: return {MAIN_CLASS, WS_OVERLAPPEDWINDOW, WS_EX_APPWINDOW};
    case WindowKind::Fixed: return {MAIN_CLASS, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, WS_EX_APPWINDOW};
    case WindowKind::Popup: return {POPUP_CLASS, WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW};
  }
  return {MAIN_CLASS, WS_OVERLAPPEDWINDOW, WS_EX_APPWINDOW};
}

// Code 7 yields no resource, which show_cursor_of turns into hiding the pointer; any code not
// listed shows the arrow.
LPCWSTR cursor_resource(std::uint8_t kind) {
  switch (kind) {
    case 1: return IDC_HAND;
    case 2: return IDC_IBEAM;
    case 3: return IDC_SIZEWE;
    case 4: return IDC_SIZENS;
    case 5: return IDC_NO;
    case 6: return IDC_WAIT;
    case 7: return nullptr;  // hidden
    default: return IDC_ARROW;
  }
}

void show_cursor_of(const WindowMessageHandler& handler) {
  const LPCWSTR resource = cursor_resource(handler.cursor());
  // A null instance loads a shared system cursor; SetCursor(nullptr) hides the pointer over the
  // window.
  SetCursor(resource == nullptr ? nullptr : LoadCursorW(nullptr, resource));
}

// Each message of both classes is passed to the handler; its action bits are carried out first,
// then its result or the default processing is returned.
LRESULT CALLBACK app_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The handler given to CreateWindowExW arrives in lpCreateParams and is kept in the window's
  // user data; messages sent before WM_NCCREATE find none and go to DefWindowProcW.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    if (create != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* handler = reinterpret_cast<WindowMessageHandler*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (handler == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  const WindowAnswer answer = handler->on_message(message, wparam, lparam);
  // Windows ends leave tracking after one WM_MOUSELEAVE, so the handler must ask again each time.
  if (answer.actions & WINDOW_TRACK_LEAVE) {
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
    TrackMouseEvent(&track);
  }
  // Release is checked after capture, so an answer with both bits ends uncaptured.
  if (answer.actions & WINDOW_CAPTURE) SetCapture(window);
  if (answer.actions & WINDOW_RELEASE) ReleaseCapture();
  if (answer.actions & WINDOW_SET_CURSOR) show_cursor_of(*handler);
  // This bit declares that lparam points to a RECT, such as the suggested rectangle of
  // WM_DPICHANGED; a zero lparam is skipped.
  if ((answer.actions & WINDOW_MOVE_TO_SUGGESTED) && lparam != 0) {
    const RECT* r = reinterpret_cast<const RECT*>(lparam);
    SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // A handled answer skips DefWindowProcW, so the handler replaces the default behavior.
  if (answer.handled) return static_cast<LRESULT>(answer.result);
  return DefWindowProcW(window, message, wparam, lparam);
}

// Registered once per process; a failure is remembered and reported with the error current
// at each later call.
bool register_classes() {
  static std::once_flag once;
  static bool ok = false;
  // The popup class reuses the same structure with a drop shadow added, and is tried only if the
  // first registration succeeded.
  std::call_once(once, [] {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    HICON icon = LoadIconW(module, MAKEINTRESOURCEW(1));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = app_window_proc;
    wc.hInstance = module;
    wc.hIcon = icon;
    wc.hIconSm = icon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = MAIN_CLASS;
    if (RegisterClassExW(&wc) == 0) return;
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DROPSHADOW;
    wc.lpszClassName = POPUP_CLASS;
    ok = RegisterClassExW(&wc) != 0;
  });
  return ok;
}

// Work selects the area left free of the taskbar; a null monitor or failed query gives a fixed
// 1280 by 720 rectangle at the origin.
PixelRect monitor_rect_of(HMONITOR monitor, bool work) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return {0, 0, 1280, 720};
  return from_rect(work ? info.rcWork : info.rcMonitor);
}

// Owns the window and destroys it when deleted; the handler is held by reference and must outlive
// this object, as the window procedure keeps calling it.
class Win32AppWindow final : public SystemWindow {
 public:
  Win32AppWindow(HWND window, WindowKind kind, WindowMessageHandler& handler)
      : window_(window), kind_(kind), handler_(handler) {}
  ~Win32AppWindow() override { DestroyWindow(window_); }

  NativeWindow native() override { return {window_}; }

  // GetDpiForWindow gives 0 for an invalid window; the unscaled 96 is used then.
  std::uint32_t dpi() override {
    const UINT dpi = GetDpiForWindow(window_);
    return dpi == 0 ? 96 : dpi;
  }

  // The work area falls back to the primary monitor but monitor_rect to the nearest one, so for a
  // window off every screen the two may differ.
  PixelRect work_area() override { return monitor_rect_of(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), true); }
  PixelRect monitor_rect() override {
    return monitor_rect_of(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), false);
  }

  // Adjusting an empty rectangle leaves the frame thickness as offsets: left and top negative,
  // right and bottom positive, ready to add to a client rectangle.
  std::expected<FrameInsets, WindowsError> frame_insets() override {
    RECT r{0, 0, 0, 0};
    if (!AdjustWindowRectExForDpi(&r, style(), FALSE, ex_style(), dpi())) return std::unexpected(last_window_error());
    return FrameInsets{r.left, r.top, r.right, r.bottom};
  }

  // Grows the client rectangle by the frame of the current style at this DPI, e.g. client
  // 0,0,800,600 with an 8-pixel border and 31-pixel top becomes -8,-31,808,608; full screen has no
  // frame and is used as is.
  std::expected<void, WindowsError> place_client(PixelRect client) override {
    RECT r = to_rect(client);
    if (kind_ != WindowKind::FullScreen && !AdjustWindowRectExForDpi(&r, style(), FALSE, ex_style(), dpi()))
      return std::unexpected(last_window_error());
    if (!SetWindowPos(window_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                      SWP_NOZORDER | SWP_NOACTIVATE))
      return std::unexpected(last_window_error());
    return {};
  }

  void show() override { ShowWindow(window_, SW_SHOW); }
  void hide() override { ShowWindow(window_, SW_HIDE); }
  bool visible() override { return IsWindowVisible(window_) != FALSE; }

  std::optional<PixelRect> outer_rect() override {
    RECT r{};
    if (!GetWindowRect(window_, &r)) return std::nullopt;
    return from_rect(r);
  }
  std::optional<PixelRect> visible_frame_bounds() override {
    RECT r{};
    if (FAILED(DwmGetWindowAttribute(window_, DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof r))) return std::nullopt;
    return from_rect(r);
  }
  void move_by(std::int32_t dx, std::int32_t dy) override {
    RECT r{};
    if (!GetWindowRect(window_, &r)) return;
    SetWindowPos(window_, nullptr, r.left + dx, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // At most two tries, stopping once the rectangle read back equals the requested one.
  void set_rect_topmost(PixelRect outer) override {
    for (int attempt = 0; attempt < 2; ++attempt) {
      SetWindowPos(window_, HWND_TOPMOST, outer.left, outer.top, outer.width(), outer.height(), SWP_NOACTIVATE);
      RECT now{};
      // A monitor of another DPI may rescale the window once; asking again settles it.
      if (!GetWindowRect(window_, &now) || from_rect(now) == outer) return;
    }
  }

  void bring_to_front() override {
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
  }

  // 0 by 0 when the client rectangle can't be read.
  std::pair<std::uint32_t, std::uint32_t> client_size() override {
    RECT r{};
    if (!GetClientRect(window_, &r)) return {0, 0};
    return {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
  }

  void apply_cursor() override {
    // WM_SETCURSOR shows it whenever the pointer moves; show it now if it is over us.
    POINT p{};
    if (GetCursorPos(&p) && WindowFromPoint(p) == window_) show_cursor_of(handler_);
  }

  // Must precede enter_full_screen; restore_placement puts back exactly what was saved here.
  bool save_placement() override {
    placement_ = {};
    placement_.length = sizeof placement_;
    return GetWindowPlacement(window_, &placement_) != FALSE;
  }
  void enter_full_screen(PixelRect monitor) override {
    SetWindowLongPtrW(window_, GWL_STYLE, static_cast<LONG_PTR>(base_style() | WS_POPUP));
    SetWindowPos(window_, HWND_TOP, monitor.left, monitor.top, monitor.width(), monitor.height(),
                 SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
  }
  // The frame is refreshed only if the saved position, size and show state were accepted.
  bool restore_placement() override {
    SetWindowLongPtrW(window_, GWL_STYLE, static_cast<LONG_PTR>(base_style() | WS_OVERLAPPEDWINDOW));
    const bool ok = SetWindowPlacement(window_, &placement_) != FALSE;
    if (ok) refresh_frame();
    return ok;
  }
  // The style is set before the adjustment, so the client rectangle is grown by the frame of the
  // new overlapped style, not the full-screen one.
  void leave_full_screen_to(PixelRect client) override {
    const DWORD style = base_style() | WS_OVERLAPPEDWINDOW;
    SetWindowLongPtrW(window_, GWL_STYLE, static_cast<LONG_PTR>(style));
    RECT r = to_rect(client);
    AdjustWindowRectExForDpi(&r, style, FALSE, ex_style(), dpi());
    SetWindowPos(window_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOOWNERZORDER);
    refresh_frame();
  }

 private:
  DWORD style() const { return window_style_bits(GetWindowLongPtrW(window_, GWL_STYLE)); }
  DWORD ex_style() const { return window_style_bits(GetWindowLongPtrW(window_, GWL_EXSTYLE)); }
  // The style without the popup and overlapped-window bits.
  DWORD base_style() const { return style() & ~static_cast<DWORD>(WS_POPUP | WS_OVERLAPPEDWINDOW); }
  // After a GWL_STYLE change Windows keeps drawing the old frame until SWP_FRAMECHANGED; nothing
  // is moved, sized or reordered here.
  void refresh_frame() {
    SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
  }

  HWND window_;
  WindowKind kind_;
  WindowMessageHandler& handler_;
  // Zeroed until the first save_placement; restore_placement reads it.
  WINDOWPLACEMENT placement_{};
};

}  // namespace

// The window starts hidden at 100 by 100 at the origin; the caller places and shows it, for
// instance with place_client and show.
std::expected<std::unique_ptr<SystemWindow>, WindowsError> create_system_window(WindowKind kind,
                                                                                 std::string_view title,
                                                                                 WindowMessageHandler& handler) {
  if (!register_classes()) return std::unexpected(last_window_error());
  const KindStyle ks = kind_style(kind);
  const std::wstring wide_title = win::widen(title);
  // Passing &handler is what lets the window procedure find the handler from WM_NCCREATE on.
  HWND window = CreateWindowExW(ks.ex_style, ks.window_class, wide_title.c_str(), ks.style, 0, 0, 100, 100, nullptr,
                                nullptr, GetModuleHandleW(nullptr), &handler);
  if (window == nullptr) return std::unexpected(last_window_error());
  if (kind == WindowKind::Popup) {
    const DWORD round = DWMWCP_ROUND_VALUE;
    DwmSetWindowAttribute(window, DWMWA_WINDOW_CORNER_PREFERENCE_VALUE, &round, sizeof round);
  }
  // The handler has already received the creation messages before this object exists.
  return std::make_unique<Win32AppWindow>(window, kind, handler);
}

std::optional<MonitorInfo> monitor_at_point(std::int32_t x, std::int32_t y) {
  HMONITOR monitor = MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  UINT dpi_x = 0, dpi_y = 0;
  // GetDpiForMonitor lives in shcore.dll (Windows 8.1 and later).
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // Looked up once; the module stays loaded, and when the library or function is missing every
  // call reports 96.
  static const auto get_dpi = [] {
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    return shcore == nullptr ? nullptr
                             : reinterpret_cast<GetDpiForMonitorFn>(
                                   reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
  }();
  std::uint32_t dpi = 96;
  if (get_dpi != nullptr && SUCCEEDED(get_dpi(monitor, 0 /* MDT_EFFECTIVE_DPI */, &dpi_x, &dpi_y)) && dpi_x != 0)
    dpi = dpi_x;
  return MonitorInfo{from_rect(info.rcMonitor), from_rect(info.rcWork), dpi};
}

// Drains what is queued without blocking; TranslateMessage adds WM_CHAR for key presses before
// dispatch.
void pump_window_messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

namespace {
// The thread that last waited for window messages: the one a wake is posted to.
std::atomic<DWORD> window_thread{0};
}  // namespace

// The thread id is stored first so a wake from another thread lands in this queue; the wait ends
// on input, on the timeout, or on a posted wake.
void wait_window_messages(std::uint32_t timeout_ms) {
  window_thread.store(GetCurrentThreadId(), std::memory_order_release);
  MsgWaitForMultipleObjectsEx(0, nullptr, timeout_ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

// A posted thread message (no window) wakes MsgWaitForMultipleObjectsEx; the pump drops it.
void wake_window_messages() {
  // Does nothing until some thread has waited once.
  const DWORD thread = window_thread.load(std::memory_order_acquire);
  if (thread != 0) PostThreadMessageW(thread, WM_NULL, 0, 0);
}

}  // namespace glw
