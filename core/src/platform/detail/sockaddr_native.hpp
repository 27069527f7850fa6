#pragma once
// SocketAddr <-> the system's sockaddr_in / sockaddr_in6, for the socket backends only:
// include it after the system's socket headers (Winsock or POSIX; the field names agree).
#include <cstring>
#include <optional>

#include "proto/socket_addr.hpp"

namespace glw::native {

// The system form of `addr`; `length` gets the size of the filled structure.
inline sockaddr_storage to_sockaddr(const SocketAddr& addr, int& length) {
  sockaddr_storage storage{};
  if (addr.is_v4()) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(addr.port);
    std::memcpy(&in->sin_addr, addr.ip.octets.data(), 4);
    length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(addr.port);
    std::memcpy(&in6->sin6_addr, addr.ip.octets.data(), 16);
    in6->sin6_scope_id = addr.scope_id;
    length = sizeof(sockaddr_in6);
  }
  return storage;
}

inline std::optional<SocketAddr> from_sockaddr(const sockaddr_storage& storage) {
  SocketAddr out;
  if (storage.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &in->sin_addr, 4);
    out.ip = IpAddr::v4(bytes);
    out.port = ntohs(in->sin_port);
    return out;
  }
  if (storage.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &in6->sin6_addr, 16);
    out.ip = IpAddr::v6(bytes);
    out.port = ntohs(in6->sin6_port);
    out.scope_id = in6->sin6_scope_id;
    return out;
  }
  return std::nullopt;
}

}  // namespace glw::native
