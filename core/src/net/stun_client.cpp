#include "net/stun_client.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/whole_number.hpp"
#include "net/rendezvous.hpp"
#include "platform/random.hpp"

namespace glw {

std::vector<SocketAddr> resolve_stun_servers(std::span<const std::string> lines) {
  std::vector<SocketAddr> out;
  for (const std::string& line : lines) {
    if (out.size() >= STUN_SERVERS_MAX) break;
    const auto colon = line.rfind(':');
    if (colon == std::string::npos) continue;
    const auto port = parse_whole<std::uint16_t>(std::string_view(line).substr(colon + 1));
    if (!port) continue;
    auto addrs = resolve_ipv4(std::string_view(line).substr(0, colon), *port);
    if (!addrs || addrs->empty()) {
      GLW_INFO("STUN server {}: {}", line, addrs ? "no IPv4 address" : addrs.error().text);
      continue;
    }
    if (std::find(out.begin(), out.end(), addrs->front()) == out.end()) out.push_back(addrs->front());
  }
  return out;
}

std::vector<SocketAddr> fetch_stun_servers(HttpClient& connection, const CancelHandle& cancel) {
  const std::vector<std::string> lines = stun_server_lines(connection, cancel);
  return resolve_stun_servers(lines);
}

StunProbe send_stun_requests(const UdpSocket& socket, std::span<const SocketAddr> servers) {
  StunProbe probe;
  for (const SocketAddr& server : servers) {
    StunTransactionId id{};
    if (auto drawn = fill_random(id); !drawn) {
      GLW_INFO("STUN request to {}: {}", server, drawn.error().text);
      continue;
    }
    const auto request = build_stun_request(id);
    if (auto sent = socket.send_to(request, server); !sent) {
      GLW_INFO("STUN request to {}: {}", server, sent.error().text);
      continue;
    }
    probe.pending.push_back(id);
  }
  return probe;
}

bool match_stun_answer(StunProbe& probe, const StunResponse& response) {
  const auto it = std::find(probe.pending.begin(), probe.pending.end(), response.transaction);
  if (it == probe.pending.end()) return false;
  probe.pending.erase(it);
  probe.answers.push_back(canonical_addr(response.mapped));
  return true;
}

std::optional<std::string> symmetric_nat_warning(std::span<const SocketAddr> answers) {
  std::vector<std::uint16_t> ports;
  for (const SocketAddr& a : answers)
    if (std::find(ports.begin(), ports.end(), a.port) == ports.end()) ports.push_back(a.port);
  if (ports.size() < 2) return std::nullopt;
  return fmt::format(
      "STUN servers saw different ports ({}): this network maps each destination to its own port (symmetric NAT); "
      "punching may fail",
      fmt::join(ports, ", "));
}

}  // namespace glw
