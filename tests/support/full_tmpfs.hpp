#pragma once
// A full disk for a test, without touching the machine's own mounts: a thread of its own enters
// a private mount namespace, mounts a one-page tmpfs there and runs the body on it. The mount is
// seen by that thread only and goes when the thread ends. Needs root (CAP_SYS_ADMIN).
#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace glw::test {

inline constexpr std::size_t FULL_TMPFS_BYTES = 4096;

// Runs `body` with a tmpfs of FULL_TMPFS_BYTES mounted at the folder `at` (which must exist); the
// body fills it as it needs. Nothing when it ran, else why it could not.
inline std::optional<std::string> on_small_tmpfs(const std::filesystem::path& at, const std::function<void()>& body) {
  std::optional<std::string> failed;
  std::thread([&] {
    const auto error = [](const char* what) { return std::string(what) + ": " + std::strerror(errno); };
    if (::unshare(CLONE_NEWNS) != 0) {
      failed = error("unshare(CLONE_NEWNS)");
      return;
    }
    // Private first, so the tmpfs does not travel back into the machine's own namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      failed = error("making / private");
      return;
    }
    const std::string size = "size=" + std::to_string(FULL_TMPFS_BYTES) + ",mode=0755";
    if (::mount("glw-full", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0) {
      failed = error("mounting a tmpfs");
      return;
    }
    body();
    ::umount2(at.c_str(), MNT_DETACH);
  }).join();
  return failed;
}

}  // namespace glw::test
#endif
