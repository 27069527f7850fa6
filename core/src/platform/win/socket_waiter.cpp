/*
 * Lets a thread sleep until a socket has data or a timeout ends, with finer timing than
 * millisecond waits. make_socket_waiter ties the socket's FD_READ readiness to an auto-reset event
 * and creates a waitable timer. wait arms the timer and blocks until either signals. The
 * destructor detaches the event from the socket before closing both handles.
 */
#include <winsock2.h>
#include <windows.h>

#include "platform/socket_waiter.hpp"
#include "platform/win/wide.hpp"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace glw {
namespace {

class EventWaiter final : public SocketWaiter {
 public:
  EventWaiter(SOCKET socket, HANDLE event, HANDLE timer) : socket_(socket), event_(event), timer_(timer) {}
  ~EventWaiter() override {
    WSAEventSelect(socket_, nullptr, 0);
    CloseHandle(timer_);
    CloseHandle(event_);
  }
  void wait(std::uint64_t timeout_us) override {
    // Relative due time in 100-ns units, negative, at least one unit.
    const std::uint64_t units = timeout_us * 10 == 0 ? 1 : timeout_us * 10;
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(units);
    // If the timer cannot be armed, it falls back to a millisecond wait rounded up; for example,
    // 1500 us becomes 2 ms.
    if (!SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
      WaitForSingleObject(event_, static_cast<DWORD>((timeout_us + 999) / 1000));
      return;
    }
    const HANDLE handles[2] = {event_, timer_};
    // The timer bounds the wait, and 1000 ms is an outer cap. Cancelling afterwards stops a timer
    // still pending when the event won.
    WaitForMultipleObjects(2, handles, FALSE, 1000);
    CancelWaitableTimer(timer_);
  }

 private:
  SOCKET socket_;
  HANDLE event_;
  HANDLE timer_;
};

}  // namespace

std::expected<std::unique_ptr<SocketWaiter>, SocketWaiterError> make_socket_waiter(const UdpSocket& socket) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return std::unexpected(SocketWaiterError{false, win::last_io_error()});
  const auto s = static_cast<SOCKET>(socket.handle());
  // Winsock also switches the socket to non-blocking mode when an event is selected on it.
  if (WSAEventSelect(s, event, FD_READ) != 0) {
    const auto error = win::io_error_from_win32(static_cast<DWORD>(WSAGetLastError()));
    CloseHandle(event);
    return std::unexpected(SocketWaiterError{true, error});
  }
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  // Older systems (and Wine) may not know the high-resolution flag: a plain timer still works.
  if (timer == nullptr) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  if (timer == nullptr) {
    const auto error = win::last_io_error();
    WSAEventSelect(s, nullptr, 0);
    CloseHandle(event);
    return std::unexpected(SocketWaiterError{false, error});
  }
  return std::make_unique<EventWaiter>(s, event, timer);
}

}  // namespace glw
