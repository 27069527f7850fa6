/*
 * Lists the IPv4 and/or IPv6 addresses of interfaces that are up and running, read from
 * getifaddrs. An interface with several addresses gives one entry per address, each tagged with
 * its interface name. If getifaddrs fails, the list comes back empty.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "platform/adapters.hpp"

namespace glw {

std::vector<AdapterAddress> adapter_addresses(AdapterFamily family) {
  std::vector<AdapterAddress> out;
  ifaddrs* list = nullptr;
  // Failure leaves nothing allocated, so returning before freeifaddrs is correct.
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // "Up" as Windows means it: administratively up and with a working link.
    if (a->ifa_addr == nullptr || (a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_RUNNING) == 0) continue;
    const int af = a->ifa_addr->sa_family;
    // Any family other than V6 takes IPv4 addresses; below, any other than V4 takes IPv6 ones.
    if (af == AF_INET && family != AdapterFamily::V6) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      std::array<std::uint8_t, 4> bytes{};
      // The bytes are copied in network order, exactly as stored in the socket address.
      std::memcpy(bytes.data(), &sin->sin_addr, 4);
      out.push_back({a->ifa_name, IpAddr::v4(bytes)});
    } else if (af == AF_INET6 && family != AdapterFamily::V4) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      std::array<std::uint8_t, 16> bytes{};
      std::memcpy(bytes.data(), &sin6->sin6_addr, 16);
      out.push_back({a->ifa_name, IpAddr::v6(bytes)});
    }
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace glw
