/*
 * Fills the buffer from the kernel's getrandom, looping over short reads and retrying after EINTR;
 * any other failure comes back with strerror's text and the errno.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/random.hpp"

namespace glw {

IoResult<void> fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      return std::unexpected(IoError::other(fmt::format("{} (os error {})", std::strerror(code), code)));
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace glw
