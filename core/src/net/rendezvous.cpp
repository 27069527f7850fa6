/*
 * Talks to the rendezvous service over an HttpClient: it fetches and filters the STUN server list,
 * runs the host's offer poll and a viewer's join, and deletes a room. room_path checks each room
 * id before any request, so a bad id fails without touching the network. Answers are reduced to a
 * status plus payload bytes, and callers interpret the bytes.
 */
#include "net/rendezvous.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/utf.hpp"
#include "base/whole_number.hpp"

namespace glw {
namespace {

// Room ids go into the path: exactly 32 lowercase hex digits, so nothing else can.
IoResult<std::string> room_path(std::string_view prefix, std::string_view room_hex) {
  bool ok = room_hex.size() == 32;
  for (char c : room_hex) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!ok) return std::unexpected(IoError::invalid_input("a room id is 32 lowercase hex digits"));
  return std::string(prefix) + std::string(room_hex);
}

}  // namespace

bool is_host_port_line(std::string_view line) {
  if (line.empty() || line.size() > 255 || line.front() == '#') return false;
  // No white space anywhere (Unicode's too): trimming at any point must remove nothing.
  for (std::size_t i = 0; i < line.size(); ++i)
    if (trim_unicode_space(line.substr(i)).data() != line.data() + i) return false;
  // The last colon is taken, so a bracketed IPv6 line such as "[::1]:3478" still splits at its
  // port; the host part is not checked here.
  const auto colon = line.rfind(':');
  if (colon == std::string_view::npos) return false;
  return parse_whole<std::uint16_t>(line.substr(colon + 1)).has_value();
}

std::vector<std::string> parse_stun_list(std::span<const std::uint8_t> body) {
  const std::string text = utf16_to_utf8(utf8_to_utf16(
      std::string_view(reinterpret_cast<const char*>(body.data()), body.size())));
  std::vector<std::string> out;
  std::string_view rest = text;
  // STUN_LIST_MAX counts accepted lines, not lines read, so blank, comment and malformed lines do
  // not use up any of the 16 places.
  while (!rest.empty() && out.size() < STUN_LIST_MAX) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without "\n" is still taken, and rest becomes empty, which ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode_space(line);
    if (is_host_port_line(line)) out.emplace_back(line);
  }
  return out;
}

std::vector<std::string> stun_server_lines(HttpClient& connection, const CancelHandle& cancel) {
  auto answer = connection.request(HttpMethod::Get, "/api/stun", std::nullopt, STUN_LIST_TIMEOUT, cancel);
  if (answer && answer->status == 200) return parse_stun_list(answer->body);
  // A cancelled fetch is a stop, not a failure: no fallback list to look up and probe.
  if (cancel.cancelled()) return {};
  GLW_WARN("no STUN list from the Worker; using the built-in one");
  return {std::begin(BUILTIN_STUN_SERVERS), std::end(BUILTIN_STUN_SERVERS)};
}

std::vector<std::span<const std::uint8_t>> split_join_records(std::span<const std::uint8_t> body) {
  std::vector<std::span<const std::uint8_t>> out;
  while (body.size() >= 2) {
    // Example: the body 03 00 'a' 'b' 'c' 01 00 yields the single record "abc"; its last two bytes
    // announce one byte that is not there, so the loop stops. Writing the check as length > size -
    // 2 cannot wrap, because size is at least 2 here.
    const std::size_t length = body[0] | (static_cast<std::size_t>(body[1]) << 8);
    if (length > body.size() - 2) break;
    out.push_back(body.subspan(2, length));
    body = body.subspan(2 + length);
  }
  return out;
}

IoResult<HostPollAnswer> host_poll(HttpClient& connection, std::string_view room_hex,
                                   std::span<const std::uint8_t> offer, const CancelHandle& cancel) {
  auto path = room_path("/api/host/", room_hex);
  if (!path) return std::unexpected(path.error());
  auto answer = connection.request(HttpMethod::Post, *path, offer, HOST_POLL_TIMEOUT, cancel);
  if (!answer) return std::unexpected(answer.error());
  HostPollAnswer out;
  out.status = answer->status;
  // Any other status is returned with an empty joins list; a request error is returned as the
  // error instead.
  if (out.status == 200)
    for (auto record : split_join_records(answer->body)) out.joins.emplace_back(record.begin(), record.end());
  return out;
}

IoResult<JoinAnswer> post_join(HttpClient& connection, std::string_view room_hex,
                               std::span<const std::uint8_t> join, const CancelHandle& cancel) {
  auto path = room_path("/api/join/", room_hex);
  if (!path) return std::unexpected(path.error());
  auto answer = connection.request(HttpMethod::Post, *path, join, JOIN_TIMEOUT, cancel);
  if (!answer) return std::unexpected(answer.error());
  JoinAnswer out;
  out.status = answer->status;
  if (answer->status == 200) {
    out.kind = JoinAnswer::Kind::Offer;
    out.offer = std::move(answer->body);
  } else {
    // Every status other than 200 and 404, including redirects and server errors, counts as
    // Refused, and the status is kept.
    out.kind = answer->status == 404 ? JoinAnswer::Kind::RoomNotOpen : JoinAnswer::Kind::Refused;
  }
  return out;
}

std::string worker_answered_text(std::uint16_t status) { return fmt::format("the Worker answered {}", status); }

std::optional<std::uint16_t> delete_room(HttpClient& connection, std::string_view room_hex) {
  auto path = room_path("/api/host/", room_hex);
  if (!path) {
    // An invalid id is only logged and gives nullopt, just as a failed request does.
    GLW_WARN("closing the room: {}", path.error().text);
    return std::nullopt;
  }
  auto answer = connection.request(HttpMethod::Delete, *path, std::nullopt, DELETE_ROOM_TIMEOUT,
                             new_cancel_handle());
  if (!answer) {
    GLW_WARN("closing the room: {}", answer.error().text);
    return std::nullopt;
  }
  // A status of 300 or more is logged but still returned, so callers can tell an answer apart from
  // no answer (nullopt).
  if (answer->status >= 300) GLW_WARN("closing the room: {}", worker_answered_text(answer->status));
  return answer->status;
}

}  // namespace glw
