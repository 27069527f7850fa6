/*
 * Keeps one running copy per name by holding a named mutex that only its creator keeps. A later
 * copy gets no SingleInstance and can call request_show_instance, which posts WM_SHOW_INSTANCE to
 * the first copy's tray window, found by class and title.
 */
#include <windows.h>

#include "platform/single_instance.hpp"
#include "platform/detail/backend_key_issuer.hpp"
#include "platform/win/wide.hpp"
#include "platform/win/window_messages.hpp"

namespace glw {

SingleInstance::~SingleInstance() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool SingleInstance::take_show_request() { return false; }

std::optional<SingleInstance> acquire_single_instance(std::string_view name) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, win::widen(name).c_str());
  // Read at once: a valid handle with ERROR_ALREADY_EXISTS means another process created the
  // mutex.
  const DWORD error = GetLastError();
  if (mutex == nullptr || mutex == INVALID_HANDLE_VALUE) return std::nullopt;
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return std::nullopt;
  }
  return SingleInstance(BackendKeyIssuer::issue(), reinterpret_cast<std::intptr_t>(mutex));
}

bool request_show_instance(std::string_view) {
  const std::wstring cls = win::widen(TRAY_WINDOW_CLASS);
  HWND window = FindWindowW(cls.c_str(), cls.c_str());
  return window != nullptr && PostMessageW(window, win::WM_SHOW_INSTANCE, 0, 0);
}

}  // namespace glw
