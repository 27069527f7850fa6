#pragma once
// One tray app per logon: a named mutex on Windows; on Linux, per user and X display, a lock file
// and a socket in a folder only this user can write, so no other user can take the mark or answer
// for it.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/backend_key.hpp"

namespace glw {

inline constexpr std::string_view TRAY_INSTANCE_NAME = "Local\\glintway.tray";
// The tray window's class name, which is also its title.
inline constexpr std::string_view TRAY_WINDOW_CLASS = "glintway_tray";

// Held by the first instance for as long as it runs.
class SingleInstance {
 public:
  // `lock`: a second handle the mark may need (Linux: the lock file beside the socket).
  SingleInstance(BackendKey, std::intptr_t handle, std::intptr_t lock = -1) : handle_(handle), lock_(lock) {}
  SingleInstance(SingleInstance&& other) noexcept : handle_(other.handle_), lock_(other.lock_) {
    other.handle_ = -1;
    other.lock_ = -1;
  }
  SingleInstance& operator=(SingleInstance&&) = delete;
  SingleInstance(const SingleInstance&) = delete;
  ~SingleInstance();

  // Linux: true when a later start of the same user asked us to show ourselves (never
  // blocks). Windows: always false; the request arrives as a window message instead.
  bool take_show_request();

 private:
  std::intptr_t handle_ = -1;
  std::intptr_t lock_ = -1;
};

// The lock when this process is the first holder of `name`; nothing when another process holds
// it. Windows: nothing too when the mutex cannot be made (the caller then acts as a second
// instance). Linux: a mark that cannot be made gives an instance without one, after a warning
// that says what is wrong (and names the path at fault, when one is), so that nothing in the
// user's folders keeps the tray from starting.
std::optional<SingleInstance> acquire_single_instance(std::string_view name);

// Asks the first instance to show itself: Windows posts the show message to the window of
// class and title TRAY_WINDOW_CLASS; Linux connects to the instance's socket (the peer
// must be the same user). False when there is nobody to ask yet.
bool request_show_instance(std::string_view name);

}  // namespace glw
