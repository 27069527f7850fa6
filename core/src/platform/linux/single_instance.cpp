#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/single_instance.hpp"
#include "platform/system.hpp"
#include "platform/detail/backend_key_issuer.hpp"

namespace glw {
namespace {

constexpr char SHOW_REQUEST = 'S';

// An abstract socket name (no file), per user and desktop: "\0<name>/<uid>/<$DISPLAY>". A tray
// lives on one X display, as a Windows tray lives in one logon session: the same user on another
// display gets a tray of that display's own.
socklen_t instance_address(std::string_view name, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  const std::string path =
      std::string(name) + "/" + std::to_string(::getuid()) + "/" + env_var("DISPLAY").value_or(std::string());
  const std::size_t len = std::min(path.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, path.data(), len);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

}  // namespace

SingleInstance::~SingleInstance() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
}

bool SingleInstance::take_show_request() {
  if (handle_ == -1) return false;
  bool asked = false;
  for (;;) {
    const int conn = ::accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) break;
    // Only our own user may ask; the request byte follows the connect at once.
    if (peer_is_same_user(conn)) {
      pollfd p{conn, POLLIN, 0};
      char byte = 0;
      if (::poll(&p, 1, 100) == 1 && ::recv(conn, &byte, 1, 0) == 1 && byte == SHOW_REQUEST) asked = true;
    }
    ::close(conn);
  }
  return asked;
}

std::optional<SingleInstance> acquire_single_instance(std::string_view name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_un addr;
  const socklen_t len = instance_address(name, addr);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return SingleInstance(BackendKeyIssuer::issue(), fd);
}

bool request_show_instance(std::string_view name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr;
  const socklen_t len = instance_address(name, addr);
  bool sent = false;
  // Never hand a request to a socket that another user squats on.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0 && peer_is_same_user(fd))
    sent = ::send(fd, &SHOW_REQUEST, 1, MSG_NOSIGNAL) == 1;
  ::close(fd);
  return sent;
}

}  // namespace glw
