/*
 * Opens the test window with plain Win32 calls: a window class registered once, whose procedure
 * only does the default handling, a frameless popup of the asked size, and the system DPI for the
 * scale.
 */
#include <windows.h>

#include "test_window.hpp"

namespace glw::test {
namespace {

LRESULT CALLBACK test_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

class Win32Window final : public TestWindow {
 public:
  explicit Win32Window(HWND window) : window_(window) {}
  ~Win32Window() override { DestroyWindow(window_); }
  NativeWindow native() override { return {window_}; }
  float pixels_per_point() override {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    // 144 DPI gives 1.5; a reading of zero or below falls back to 1.
    return dpi > 0 ? static_cast<float>(dpi) / 96.0f : 1.0f;
  }
  void pump() override {
    MSG message;
    // Takes every waiting message without blocking, so a test can call it between steps.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

 private:
  HWND window_;
};

}  // namespace

std::unique_ptr<TestWindow> open_test_window(std::uint32_t width, std::uint32_t height, std::string& why) {
  // The static makes registration run once per process; a failed registration is kept and refuses
  // every later window too.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = test_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"glintway_test";
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) {
    why = "RegisterClassExW failed";
    return nullptr;
  }
  // A popup window has no frame: its client area is the whole window.
  HWND window = CreateWindowExW(0, L"glintway_test", L"glintway test", WS_POPUP | WS_VISIBLE, 0, 0,
                                static_cast<int>(width), static_cast<int>(height), nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    why = "CreateWindowExW failed";
    return nullptr;
  }
  auto out = std::make_unique<Win32Window>(window);
  // Pumping once lets the messages sent during creation be handled before the caller uses the
  // window.
  out->pump();
  return out;
}

}  // namespace glw::test
