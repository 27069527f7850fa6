#include <windows.h>

#include "platform/process_setup.hpp"

namespace glw {

void enable_per_monitor_dpi_awareness() {
  // Resolved at run time: older systems lack the call, and the manifest asks for the same.
  using SetContext = BOOL(WINAPI*)(HANDLE);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return;
  auto set_context =
      reinterpret_cast<SetContext>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
  if (set_context != nullptr) (void)set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)));
}

bool system_language_is_chinese() { return (GetUserDefaultUILanguage() & 0x3FF) == LANG_CHINESE; }

}  // namespace glw
