/*
 * Lists the unicast addresses of the Windows network adapters that are up, each with its adapter's
 * friendly name, for IPv4, IPv6 or both as the family asks.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "platform/adapters.hpp"
#include "platform/win/wide.hpp"

namespace glw {

std::vector<AdapterAddress> adapter_addresses(AdapterFamily family) {
  std::vector<AdapterAddress> out;
  // Any family other than V4 or V6 asks for both.
  const ULONG af = family == AdapterFamily::V4 ? AF_INET : family == AdapterFamily::V6 ? AF_INET6 : AF_UNSPEC;
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // Only a first guess: on ERROR_BUFFER_OVERFLOW the call writes the size it needs into size.
  ULONG size = 16 * 1024;
  std::vector<std::uint8_t> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The adapter set can grow between calls: retry with the size asked for, four calls at most.
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = GetAdaptersAddresses(af, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // Any failure, a fourth overflow included, gives an empty list rather than an error.
  if (result != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next) {
    // Adapters that are not up are skipped with all their addresses.
    if (a->OperStatus != IfOperStatusUp) continue;
    // A null friendly name gives an empty name.
    const std::string name = a->FriendlyName != nullptr ? win::narrow(a->FriendlyName) : std::string();
    for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr) continue;
      if (sa->sa_family == AF_INET) {
        std::array<std::uint8_t, 4> bytes{};
        // The bytes are copied as stored in the socket address, in network byte order.
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
        out.push_back({name, IpAddr::v4(bytes)});
      } else if (sa->sa_family == AF_INET6) {
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
        out.push_back({name, IpAddr::v6(bytes)});
      }
    }
  }
  return out;
}

}  // namespace glw
