// The notify icon and its window. The window is top-level and never shown: a message-only
// window would not hear the broadcast "TaskbarCreated".
#ifndef _WIN32_IE
#define _WIN32_IE 0x0600
#endif
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/utf16_cut.hpp"
#include "platform/tray_icon.hpp"
#include "platform/win/wide.hpp"
#include "platform/win/window_messages.hpp"
#include "platform/win32_numbers.hpp"

// The full version-4 layout (with the balloon icon handle) that the shell expects.
static_assert(sizeof(NOTIFYICONDATAW) == 976, "NOTIFYICONDATAW needs _WIN32_IE >= 0x0600 and NTDDI_VISTA");

namespace glw {
namespace {

// The three private messages sit at fixed offsets from WM_APP. The show-instance value must equal
// the one request_show_instance posts from another process.
static_assert(WM_TRAY_CALLBACK == WM_APP + 1 && WM_SHARE_ENDED == WM_APP + 2 && WM_SHOW_INSTANCE == WM_APP + 3);
static_assert(WM_SHOW_INSTANCE == win::WM_SHOW_INSTANCE);
static_assert(winmsg::NinSelect == NIN_SELECT && winmsg::NinKeySelect == NIN_KEYSELECT);

constexpr wchar_t TRAY_CLASS[] = L"glintway_tray";

WindowsError last_tray_error() { return windows_error_from_win32(GetLastError()); }

// WM_NCCREATE carries the TrayWindowState pointer passed to CreateWindowExW, and it is stored in
// the window's user data. Every later message can then reach handle_tray_message. Messages it does
// not take, or that arrive before the pointer is stored, go to DefWindowProcW.
LRESULT CALLBACK tray_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    if (create != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* state = reinterpret_cast<TrayWindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (state != nullptr && handle_tray_message(*state, message, wparam, lparam)) return 0;
  return DefWindowProcW(window, message, wparam, lparam);
}

// Registers the class once per process. The result is kept, so a failed registration makes every
// later create_tray_icon fail too.
bool register_class() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = tray_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = TRAY_CLASS;
    ok = RegisterClassExW(&wc) != 0;
  });
  return ok;
}

// Cuts text with utf16_cut to at most N-1 units so the terminating zero always fits. For example,
// the 128-unit szTip holds up to 127 units.
template <std::size_t N>
void copy_cut(wchar_t (&field)[N], std::string_view text) {
  const std::u16string units = utf16_cut(text, N - 1);
  std::memcpy(field, units.data(), units.size() * sizeof(char16_t));
  field[units.size()] = 0;
}

class Win32TrayIcon final : public TrayIcon {
 public:
  Win32TrayIcon(HWND window, std::unique_ptr<TrayWindowState> state, HICON icon, std::string_view tooltip)
      : window_(window), state_(std::move(state)), icon_(icon), tooltip_(tooltip) {}
  // Removes the icon while the window that identifies it still exists, then destroys the window.
  ~Win32TrayIcon() override {
    NOTIFYICONDATAW data = notify_data();
    Shell_NotifyIconW(NIM_DELETE, &data);
    DestroyWindow(window_);
  }

  // Adding the icon is the only step checked. Version 4 then changes how the shell reports mouse
  // and key events through WM_TRAY_CALLBACK.
  bool add() {
    NOTIFYICONDATAW data = notify_data();
    if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
    return true;
  }

  TrayWindowState& state() override { return *state_; }
  const std::string& tooltip() const override { return tooltip_; }
  void set_tooltip(std::string_view text) override {
    if (text == tooltip_) return;
    tooltip_ = text;
    NOTIFYICONDATAW data = notify_data();
    Shell_NotifyIconW(NIM_MODIFY, &data);
  }
  void re_add() override { add(); }
  bool show_balloon(BalloonLevel level, std::string_view title, std::string_view text) override {
    NOTIFYICONDATAW data = notify_data();
    data.uFlags |= NIF_INFO;
    copy_cut(data.szInfoTitle, title);
    copy_cut(data.szInfo, text);
    // Adds one to the level's numeric value, so 0 gives 1, the first flag in the list beside it.
    data.dwInfoFlags = static_cast<DWORD>(level) + 1;  // NIIF_INFO, NIIF_WARNING, NIIF_ERROR
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
  }
  std::optional<std::uint32_t> show_menu(const std::vector<TrayMenuItem>& items) override {
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return std::nullopt;
    for (const TrayMenuItem& item : items) {
      BOOL ok = FALSE;
      if (item.separator) {
        ok = AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      } else {
        const std::wstring label = win::widen(item.label);
        // Disabled items are added grayed. Each item's id is the value the menu returns when that
        // item is picked.
        ok = AppendMenuW(menu, MF_STRING | (item.enabled ? 0u : static_cast<UINT>(MF_GRAYED)), item.id, label.c_str());
      }
      if (!ok) {
        DestroyMenu(menu);
        return std::nullopt;
      }
    }
    POINT p{};
    GetCursorPos(&p);
    // Foreground first, so that a click elsewhere closes the menu.
    SetForegroundWindow(window_);
    // TPM_RETURNCMD makes the chosen id the return value, 0 when dismissed, instead of posting
    // WM_COMMAND.
    const BOOL id = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, p.x, p.y, 0, window_, nullptr);
    // A harmless posted message lets the switch to this window finish, so the next menu closes
    // when it should.
    PostMessageW(window_, WM_NULL, 0, 0);
    DestroyMenu(menu);
    return tray_menu_choice(id);
  }
  NativeWindow window() override { return {window_}; }
  // Captures only the window handle, so any thread can post WM_SHARE_ENDED to the tray window.
  std::function<void()> share_ended_poster() override {
    HWND window = window_;
    return [window] { PostMessageW(window, WM_SHARE_ENDED, 0, 0); };
  }

  // Builds the description that every shell call shares: the window and id 1 name the icon, and
  // NIF_SHOWTIP shows the tooltip.
  NOTIFYICONDATAW notify_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = 1;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = WM_TRAY_CALLBACK;
    data.hIcon = icon_;
    copy_cut(data.szTip, tooltip_);
    return data;
  }

 private:
  HWND window_;
  std::unique_ptr<TrayWindowState> state_;
  HICON icon_;
  std::string tooltip_;
};

}  // namespace

std::expected<std::unique_ptr<TrayIcon>, WindowsError> create_tray_icon(std::string_view tooltip) {
  if (!register_class()) return std::unexpected(last_tray_error());
  auto state = std::make_unique<TrayWindowState>();
  // The shell broadcasts this message when the taskbar restarts, and its id is kept for
  // handle_tray_message.
  state->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  // A zero-sized popup that is never shown. The state pointer reaches tray_window_proc through
  // WM_NCCREATE.
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, TRAY_CLASS, TRAY_CLASS, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), state.get());
  if (window == nullptr) return std::unexpected(last_tray_error());
  // Uses icon resource 1 of the executable, or the stock application icon when it is missing.
  HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  if (icon == nullptr) icon = LoadIconW(nullptr, IDI_APPLICATION);
  auto tray = std::make_unique<Win32TrayIcon>(window, std::move(state), icon, tooltip);
  if (!tray->add()) {
    const WindowsError error = last_tray_error();
    return std::unexpected(error);  // the destructor deletes the icon and destroys the window
  }
  return tray;
}

}  // namespace glw
