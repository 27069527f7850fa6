// CF_UNICODETEXT on the Windows clipboard. The clipboard is opened with a window of the
// calling thread: opened without an owner, EmptyClipboard leaves it unowned and
// SetClipboardData may fail.
#include <windows.h>

#include <cstring>
#include <string>

#include "base/utf.hpp"
#include "platform/clipboard.hpp"
#include "platform/clipboard_block.hpp"

namespace glw {
namespace {

BOOL CALLBACK first_window(HWND window, LPARAM found) {
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// A message-only window for threads that own none; destroyed when the thread ends.
struct ThreadClipboardWindow {
  HWND window = nullptr;
  ~ThreadClipboardWindow() {
    if (window != nullptr) DestroyWindow(window);
  }
};

HWND calling_thread_window() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), first_window, reinterpret_cast<LPARAM>(&found));
  if (found != nullptr) return found;
  thread_local ThreadClipboardWindow own;
  if (own.window == nullptr)
    own.window = CreateWindowExW(0, L"STATIC", L"glintway_clipboard", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
  return own.window;
}

WindowsError last_clipboard_error() { return windows_error_from_win32(GetLastError()); }

}  // namespace

std::optional<std::string> clipboard_text() {
  if (!OpenClipboard(calling_thread_window())) return std::nullopt;
  std::optional<std::string> text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* units = static_cast<const char16_t*>(GlobalLock(data))) {
      // A block without a terminating NUL ends where the block does.
      text = clipboard_block_text(units, GlobalSize(data) / sizeof(char16_t));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

std::expected<void, WindowsError> set_clipboard_text(std::string_view text) {
  std::u16string units = utf8_to_utf16(text);
  units.push_back(u'\0');
  const std::size_t bytes = units.size() * sizeof(char16_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory == nullptr) return std::unexpected(last_clipboard_error());
  void* locked = GlobalLock(memory);
  if (locked == nullptr) {
    const WindowsError error = last_clipboard_error();
    GlobalFree(memory);
    return std::unexpected(error);
  }
  std::memcpy(locked, units.data(), bytes);
  GlobalUnlock(memory);
  if (!OpenClipboard(calling_thread_window())) {
    const WindowsError error = last_clipboard_error();
    GlobalFree(memory);
    return std::unexpected(error);
  }
  if (!EmptyClipboard() || SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
    const WindowsError error = last_clipboard_error();
    CloseClipboard();
    GlobalFree(memory);
    return std::unexpected(error);
  }
  // The system owns the memory now.
  CloseClipboard();
  return {};
}

}  // namespace glw
