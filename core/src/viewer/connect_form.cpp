/*
 * Turns the connect form's texts into a ConnectRequest. The link field is scanned word by word for
 * an invite link. When no word carries a link scheme, the whole field is read as a socket address,
 * and the code field must then hold 32 hex digits. The cap field is read as whole Mbps and
 * returned as kbps, except that a field left as prefilled returns the saved kbps.
 * submit_connect_form records the first fault's text id in the form, or clears it on success.
 */
#include "viewer/connect_form.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "base/text.hpp"
#include "proto/socket_addr.hpp"

namespace glw {
namespace {

// Compares only the first prefix.size() characters, ignoring ASCII case; a text shorter than the
// prefix gives false.
bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

// Reads the characters in pairs, high digit first, in either case: "0a" gives byte 10 and "FF"
// gives 255. Any other length or any non-hex character gives nullopt.
std::optional<ShareToken> parse_code(std::string_view code) {
  if (code.size() != 32) return std::nullopt;
  ShareToken token;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = digit(code[2 * i]);
    const int lo = digit(code[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    token.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return token;
}

// The first word with a scheme that parses as an invite wins, and later words are still tried
// after one fails. If any word had a scheme but none parsed, the result is NotAnInviteLink and no
// address is tried.
std::expected<Invite, TextId> read_target(std::string_view link_text, std::string_view code_text) {
  const std::vector<std::string_view> words = split_unicode_space(link_text);
  bool any_link = false;
  for (std::string_view word : words) {
    if (!has_link_scheme(word)) continue;
    any_link = true;
    if (auto invite = parse_invite(word)) return *invite;
  }
  if (any_link) return std::unexpected(TextId::NotAnInviteLink);
  // Only with no linked word is the whole link text read as an address, and only then does the
  // code field matter.
  auto address = parse_socket_addr(link_text);
  if (!address) return std::unexpected(TextId::NotAnInviteLink);
  auto token = parse_code(code_text);
  if (!token) return std::unexpected(TextId::InviteCodeShape);
  return Invite::direct_to(*address, *token);
}

std::expected<std::uint32_t, TextId> read_cap(const FormState& form, std::string_view cap_text) {
  // A field still reading "2" after a prefill from 2500 kbps returns 2500, not 2000; the prefilled
  // text is trimmed because the caller passes trimmed text.
  if (cap_text == trim_unicode_space(form.prefilled_cap_text)) return form.prefilled_cap_kbps;
  if (cap_text.empty()) return 0u;
  std::string_view digits = cap_text;
  // One leading '+' is accepted; "+" alone, or any non-digit after it, gives BitrateCapWhole.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected(TextId::BitrateCapWhole);
  }
  std::uint64_t mbps = 0;
  // Accumulating in 64 bits and stopping once past UINT32_MAX keeps long digit strings from
  // overflowing.
  for (char c : digits) {
    mbps = mbps * 10 + static_cast<std::uint64_t>(c - '0');
    if (mbps > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(TextId::BitrateCapWhole);
  }
  // Mbps become kbps with a clamp: 5 gives 5000, while 5 000 000 Mbps would be 5e9 kbps and is
  // clamped to 4294967295.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(mbps * 1000, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

FormState prefill_form_texts(const std::optional<Invite>& target, std::uint32_t bitrate_cap_kbps) {
  FormState form;
  if (target) form.link_text = format_invite(*target);
  form.cap_text = std::to_string(bitrate_cap_kbps / 1000);
  // The shown text is kept so that read_cap can recognise an untouched field.
  form.prefilled_cap_text = form.cap_text;
  form.prefilled_cap_kbps = bitrate_cap_kbps;
  return form;
}

void refill_form_target(FormState& form, const Invite& target) {
  form.link_text = format_invite(target);
  form.code_text.clear();
  form.error.reset();
}

bool has_link_scheme(std::string_view word) {
  return starts_with_ignore_case(word, "glw://") || starts_with_ignore_case(word, "https://") ||
         starts_with_ignore_case(word, "http://");
}

std::expected<ConnectRequest, TextId> validate_connect_form(const FormState& form) {
  // Both texts are trimmed, and the target is checked first, so a bad link is reported even when
  // the cap is also bad.
  auto target = read_target(trim_unicode_space(form.link_text), trim_unicode_space(form.code_text));
  if (!target) return std::unexpected(target.error());
  auto cap = read_cap(form, trim_unicode_space(form.cap_text));
  if (!cap) return std::unexpected(cap.error());
  return ConnectRequest{*target, *cap};
}

std::optional<ConnectRequest> submit_connect_form(FormState& form) {
  auto request = validate_connect_form(form);
  if (!request) {
    form.error = request.error();
    return std::nullopt;
  }
  form.error.reset();
  return *request;
}

// A cap above 500 000 kbps is stored as 500 000; smaller values, 0 included, pass unchanged.
std::uint32_t saved_bitrate_cap(std::uint32_t cap_kbps) { return std::min(cap_kbps, MAX_SAVED_BITRATE_CAP_KBPS); }

}  // namespace glw
