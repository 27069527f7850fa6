#include <windows.h>

#include <initializer_list>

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

void prepare_standard_streams() {
  // A starter may hand over a handle value that is not open in this process (one it never let
  // it inherit, or one it closed). The next handle the program opens, the log file's say, could
  // get that value, and the console copy would write into it: no standard handle is better.
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
    DWORD flags = 0;
    if (!GetHandleInformation(h, &flags)) (void)SetStdHandle(which, nullptr);
  }
}

bool system_language_is_chinese() { return (GetUserDefaultUILanguage() & 0x3FF) == LANG_CHINESE; }

}  // namespace glw
