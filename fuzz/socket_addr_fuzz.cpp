// Address text: whatever parses formats to a text that parses to the same address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proto/socket_addr.hpp"

// Checks two round trips. A parsed socket address formats to text that parses back equal and
// formats identically again. A parsed IP address alone round-trips through its own formatter.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto addr = glw::parse_socket_addr(text)) {
    const auto formatted = glw::format_socket_addr(*addr);
    const auto again = glw::parse_socket_addr(formatted.view());
    if (!again || *again != *addr) std::abort();
    if (glw::format_socket_addr(*again).view() != formatted.view()) std::abort();
  }
  if (const auto ip = glw::parse_ip_addr(text)) {
    const auto again = glw::parse_ip_addr(glw::format_ip_addr(*ip).view());
    if (!again || *again != *ip) std::abort();
  }
  return 0;
}
