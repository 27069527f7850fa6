/*
 * Connects the process to a console and forwards console control events to one process-wide
 * handler. attach_console uses the parent's console, or a new one, and points standard error (and
 * standard output unless it is redirected) at it. The handler pointer is atomic because the system
 * calls on_console_event on a thread of its own.
 */
#include <windows.h>

#include <atomic>

#include "platform/console.hpp"
#include "platform/win/wide.hpp"

namespace glw {
namespace {

std::atomic<bool (*)(ConsoleEvent)> HANDLER{nullptr};

BOOL WINAPI on_console_event(DWORD type) {
  auto* handler = HANDLER.load();
  // Returning FALSE passes the event on to the next handler in the chain, the system default last.
  if (handler == nullptr) return FALSE;
  // Ctrl+C, Ctrl+Break and any type not listed below all become Interrupt.
  ConsoleEvent event = ConsoleEvent::Interrupt;
  switch (type) {
    case CTRL_CLOSE_EVENT: event = ConsoleEvent::Close; break;
    case CTRL_LOGOFF_EVENT: event = ConsoleEvent::Logoff; break;
    case CTRL_SHUTDOWN_EVENT: event = ConsoleEvent::Shutdown; break;
    default: break;
  }
  return handler(event) ? TRUE : FALSE;
}

// A console is a character device, so console handles count as not redirected.
bool goes_to_file_or_pipe(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(h);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

}  // namespace

void attach_console() {
  // Output that a caller redirected stays where it was sent.
  if (goes_to_file_or_pipe(GetStdHandle(STD_ERROR_HANDLE))) return;
  // AttachConsole fails when the parent has no console, and only then is a new one made.
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) (void)AllocConsole();
  // A GUI program's standard handles do not follow the console it attaches to.
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  // Standard error needs no check here, because a redirected one already returned at the top.
  if (!goes_to_file_or_pipe(GetStdHandle(STD_OUTPUT_HANDLE))) SetStdHandle(STD_OUTPUT_HANDLE, out);
  SetStdHandle(STD_ERROR_HANDLE, out);
}

IoResult<void> install_console_ctrl_handler(bool (*handler)(ConsoleEvent)) {
  // Stored before registering, so an event that comes right after registration already finds the
  // handler.
  HANDLER.store(handler);
  if (!SetConsoleCtrlHandler(on_console_event, TRUE)) return std::unexpected(win::last_io_error());
  return {};
}

namespace {
class NoWatch final : public EndRequestWatch {};
}  // namespace

IoResult<std::unique_ptr<EndRequestWatch>> watch_end_requests(std::function<void()>) {
  return std::make_unique<NoWatch>();
}

}  // namespace glw
