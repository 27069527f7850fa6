// Invite links from arbitrary text: whatever parses must format to a link that parses the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proto/invite.hpp"
#include "proto/token_text.hpp"

using namespace glw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto invite = parse_invite(text)) {
    const std::string link = format_invite(*invite);
    auto again = parse_invite(link);
    if (!again || !(*again == *invite)) std::abort();
  }
  (void)parse_direct_link(text);
  if (auto token = parse_token_hex(text)) {
    if (!parse_token_hex(token_to_hex(*token)) || *parse_token_hex(token_to_hex(*token)) != *token) std::abort();
  }
  return 0;
}
