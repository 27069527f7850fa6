#pragma once
// Learning the public address of a UDP socket: Binding Requests from that very socket to a
// few STUN servers, and the answers matched as they arrive on it. Best effort: failures only
// mean fewer answers; the callers decide how long to wait.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cancel.hpp"
#include "platform/http.hpp"
#include "platform/udp.hpp"
#include "proto/stun.hpp"

namespace glw {

inline constexpr std::size_t STUN_SERVERS_MAX = 16;

// One batch of requests from one socket.
struct StunProbe {
  std::vector<StunTransactionId> pending;
  std::vector<SocketAddr> answers;  // in arrival order, IPv4-mapped ones as IPv4
};

// How long one name may take to resolve before it is skipped.
inline constexpr std::chrono::milliseconds STUN_RESOLVE_LIMIT{3000};

// The system's resolver, or a test's.
using Ipv4Resolver = std::function<IoResult<std::vector<SocketAddr>>(std::string_view host, std::uint16_t port)>;

// Resolves "host:port" lines to their first IPv4 address each, without duplicates, at most
// 16; a name that does not resolve is logged ("STUN server {}: {}") and skipped. Each name is
// resolved on a helper thread and waited for at most STUN_RESOLVE_LIMIT (`limit`); a cancel ends
// the wait (and the list) at once, whatever the resolver is doing. A helper left behind runs on
// with copies of `resolve` and the name, so what `resolve` captures must outlive it.
std::vector<SocketAddr> resolve_stun_servers(std::span<const std::string> lines);
std::vector<SocketAddr> resolve_stun_servers(std::span<const std::string> lines, const CancelHandle& cancel,
                                             const Ipv4Resolver& resolve,
                                             std::chrono::milliseconds limit = STUN_RESOLVE_LIMIT);
// The service's STUN list (or the built-in one), resolved.
std::vector<SocketAddr> fetch_stun_servers(HttpClient& connection, const CancelHandle& cancel);

// One request per server with a fresh random transaction id; a failed draw or send skips
// that server (a failed send is logged "STUN request to {}: {}").
StunProbe send_stun_requests(const UdpSocket& socket, std::span<const SocketAddr> servers);

// Takes a response whose transaction is pending: the id leaves the pending list and the
// mapped address joins the answers. Anything else changes nothing (false).
bool match_stun_answer(StunProbe& probe, const StunResponse& response);

// The warning for answers that saw different ports, naming them; none when they agree.
std::optional<std::string> symmetric_nat_warning(std::span<const SocketAddr> answers);

}  // namespace glw
