#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdint>

#include <fmt/format.h>

#include "platform/fatal.hpp"
#include "platform/win/wide.hpp"

namespace glw {
namespace {

std::atomic<void (*)(const char*)> REPORT{nullptr};
// Set on a thread while it reports. Other threads that fail meanwhile report too: the hook
// makes one report and has them wait for it rather than end the process under it.
thread_local bool REPORTING_HERE = false;

// "glintway.exe+0x1a2b" for an address inside a loaded module.
std::string module_offset(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module) ||
      module == nullptr)
    return fmt::format("{}", address);
  wchar_t path[MAX_PATH] = {};
  const DWORD len = GetModuleFileNameW(module, path, MAX_PATH);
  std::wstring_view name(path, len);
  if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
  const auto offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
  return fmt::format("{}+{:#x}", win::narrow(name), offset);
}

// Once per thread: a failure inside its own report goes straight on to the end.
void report_here(const std::string& description) {
  if (REPORTING_HERE) return;
  REPORTING_HERE = true;
  if (auto* report = REPORT.load()) report(description.c_str());
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info != nullptr ? info->ExceptionRecord : nullptr;
  if (record != nullptr)
    report_here(fmt::format("unhandled exception {:#010x} at {}", static_cast<std::uint32_t>(record->ExceptionCode),
                            module_offset(record->ExceptionAddress)));
  else
    report_here("unhandled exception");
  // End here, with the exception code as exit code: no debugger or error dialog after
  // the report (a GUI program would otherwise hang on it).
  return EXCEPTION_EXECUTE_HANDLER;
}

void on_abort(int) {
  report_here("fatal signal SIGABRT (abort)");
  signal(SIGABRT, SIG_DFL);
}

}  // namespace

void install_fatal_handlers(void (*report)(const char*)) {
  REPORT.store(report);
  SetUnhandledExceptionFilter(on_unhandled_exception);
  signal(SIGABRT, on_abort);
}

void install_display_lost_end(void (*)()) {}

std::string capture_backtrace(int skip) {
  void* frames[62];
  const USHORT count = RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), 62, frames, nullptr);
  std::string text;
  for (USHORT i = 0; i < count; ++i) {
    if (!text.empty()) text += '\n';
    text += fmt::format("{:>4}: {}", i, module_offset(frames[i]));
  }
  return text;
}

}  // namespace glw
