/*
 * Sets the current thread's name, scheduling priority and multimedia scheduling class. The name
 * goes through SetThreadDescription, looked up at run time, so systems without it silently skip
 * naming. join_games_task registers the thread under the Games task at most once per thread. It
 * keeps the handle in a thread-local so that leave_games_task can revert it and games_task_joined
 * can report it.
 */
#include <windows.h>
#include <avrt.h>

#include <utility>

#include "platform/threads.hpp"
#include "platform/win/wide.hpp"

namespace glw {

void set_os_thread_name(std::string_view name) {
  // SetThreadDescription exists from Windows 10 1607 on; mingw-w64 lacks its declaration.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // Looked up once per process. A null result makes every later call a no-op.
  static const auto fn = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (fn != nullptr) fn(GetCurrentThread(), win::widen(name).c_str());
}

IoResult<void> set_current_thread_priority(ThreadPriority priority) {
  int value = THREAD_PRIORITY_NORMAL;
  switch (priority) {
    case ThreadPriority::BelowNormal: value = THREAD_PRIORITY_BELOW_NORMAL; break;
    case ThreadPriority::Normal: value = THREAD_PRIORITY_NORMAL; break;
    case ThreadPriority::AboveNormal: value = THREAD_PRIORITY_ABOVE_NORMAL; break;
    case ThreadPriority::Highest: value = THREAD_PRIORITY_HIGHEST; break;
    case ThreadPriority::TimeCritical: value = THREAD_PRIORITY_TIME_CRITICAL; break;
  }
  if (!SetThreadPriority(GetCurrentThread(), value)) return std::unexpected(win::last_io_error());
  return {};
}

namespace {
thread_local HANDLE games_task = nullptr;
}  // namespace

IoResult<void> join_games_task() {
  if (games_task != nullptr) return {};
  DWORD index = 0;
  games_task = AvSetMmThreadCharacteristicsW(L"Games", &index);
  if (games_task == nullptr) return std::unexpected(win::last_io_error());
  return {};
}

void leave_games_task() {
  if (games_task != nullptr) AvRevertMmThreadCharacteristics(std::exchange(games_task, nullptr));
}

bool games_task_joined() { return games_task != nullptr; }

}  // namespace glw
