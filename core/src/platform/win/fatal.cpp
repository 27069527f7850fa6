#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdint>

#include "base/text_room.hpp"
#include "platform/fatal.hpp"

namespace glw {
namespace {

std::atomic<void (*)(const char*)> REPORT{nullptr};
// Set on a thread while it reports. Other threads that fail meanwhile report too: the hook
// makes one report and has them wait for it rather than end the process under it.
thread_local bool REPORTING_HERE = false;
// Set once the calling thread has kept its stack back for the handler.
thread_local bool FAULT_STACK_KEPT = false;

// What the handler may still use of a thread's stack after an overflow: the backtrace, its
// formatting and the hand-over to the log.
constexpr ULONG FAULT_STACK_BYTES = 64 * 1024;

// "glintway.exe+0x1a2b" for an address inside a loaded module, written into `text` without
// allocating.
void add_module_offset(TextRoom& text, const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module) ||
      module == nullptr) {
    text.add("{}", address);
    return;
  }
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  const wchar_t* name = path;
  for (DWORD i = 0; i < length; ++i)
    if (path[i] == L'\\' || path[i] == L'/') name = path + i + 1;
  char utf8[MAX_PATH * 3];
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(path + length - name), utf8,
                                        static_cast<int>(sizeof utf8), nullptr, nullptr);
  const auto offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
  text.add("{}+{:#x}", std::string_view(utf8, bytes > 0 ? static_cast<std::size_t>(bytes) : 0), offset);
}

// Once per thread: a failure inside its own report goes straight on to the end.
void report_here(const char* description) {
  if (REPORTING_HERE) return;
  REPORTING_HERE = true;
  if (auto* report = REPORT.load()) report(description);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info != nullptr ? info->ExceptionRecord : nullptr;
  char description[MAX_PATH * 3 + 64];
  TextRoom text(description);
  if (record != nullptr) {
    text.add("unhandled exception {:#010x} at ", static_cast<std::uint32_t>(record->ExceptionCode));
    add_module_offset(text, record->ExceptionAddress);
  } else {
    text.add("unhandled exception");
  }
  text.end_with('\0');
  report_here(description);
  // End here, with the exception code as exit code: no debugger or error dialog after
  // the report (a GUI program would otherwise hang on it).
  return EXCEPTION_EXECUTE_HANDLER;
}

void on_abort(int) {
  report_here("fatal signal SIGABRT (abort)");
  signal(SIGABRT, SIG_DFL);
}

}  // namespace

void reserve_fault_stack() {
  if (FAULT_STACK_KEPT) return;
  FAULT_STACK_KEPT = true;
  // Kept back from the thread's own stack, which the system frees with it.
  ULONG size = FAULT_STACK_BYTES;
  (void)SetThreadStackGuarantee(&size);
}

void install_fatal_handlers(void (*report)(const char*)) {
  REPORT.store(report);
  reserve_fault_stack();
  SetUnhandledExceptionFilter(on_unhandled_exception);
  signal(SIGABRT, on_abort);
}

void install_display_lost_end(void (*)()) {}

std::size_t write_backtrace(std::span<char> room, int skip) {
  void* frames[62];
  const USHORT count = RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), 62, frames, nullptr);
  TextRoom text(room);
  for (USHORT i = 0; i < count; ++i) {
    if (i != 0) text.add("\n");
    text.add("{:>4}: ", i);
    add_module_offset(text, frames[i]);
  }
  return text.size();
}

}  // namespace glw
