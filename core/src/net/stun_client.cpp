/*
 * Turns STUN list lines into server addresses and runs the probes that report this host's mapped
 * address. Each name is resolved on a background thread through a Resolution object that the
 * cancel handle can abort, so a cancel or the time limit returns at once while the helper finishes
 * alone. send_stun_requests records each request's transaction id in a StunProbe,
 * match_stun_answer pairs answers with those ids, and symmetric_nat_warning compares the mapped
 * ports they report.
 */
#include "net/stun_client.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "base/whole_number.hpp"
#include "net/rendezvous.hpp"
#include "platform/background_thread.hpp"
#include "platform/random.hpp"

namespace glw {

namespace {

// One resolution on a helper thread, waited for under the cancel handle: a cancel (or the time
// limit) leaves the helper to finish on its own and returns at once.
class Resolution final : public RunningRequest {
 public:
  void abort() noexcept override {
    {
      std::lock_guard lock(mutex_);
      aborted_ = true;
    }
    changed_.notify_all();
  }
  void finish(IoResult<std::vector<SocketAddr>> result) {
    {
      std::lock_guard lock(mutex_);
      result_ = std::move(result);
      done_ = true;
    }
    changed_.notify_all();
  }
  IoResult<std::vector<SocketAddr>> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return done_ || aborted_; });
    // done_ is tested first, so a result that lands together with an abort is still returned; when
    // neither flag is set, the limit ran out.
    if (done_) return result_;
    if (aborted_) return std::unexpected(cancelled_error());
    return std::unexpected(IoError{IoError::Kind::TimedOut, "the name did not resolve in time"});
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool aborted_ = false;
  IoResult<std::vector<SocketAddr>> result_ = std::unexpected(IoError::other("not resolved"));
};

IoResult<std::vector<SocketAddr>> resolve_cancellable(std::string_view host, std::uint16_t port,
                                                      const CancelHandle& cancel, const Ipv4Resolver& resolve,
                                                      std::chrono::milliseconds limit) {
  // The Resolution is shared between the waiter and the helper thread, so the helper can still
  // call finish after this function has returned.
  auto resolution = std::make_shared<Resolution>();
  // When registration fails, the request is reported as cancelled and no thread is started.
  if (!cancel.register_request(*resolution)) return std::unexpected(cancelled_error());
  // The lambda copies the host into a std::string because the view may not outlive this call.
  if (auto started = start_background_thread(
          [resolution, resolve, host = std::string(host), port] { resolution->finish(resolve(host, port)); });
      !started) {
    cancel.release_request(*resolution);
    return std::unexpected(std::move(started.error()));
  }
  // Releasing on both paths after registration pairs every register_request with a
  // release_request.
  auto result = resolution->wait(limit);
  cancel.release_request(*resolution);
  return result;
}

}  // namespace

std::vector<SocketAddr> resolve_stun_servers(std::span<const std::string> lines) {
  return resolve_stun_servers(lines, new_cancel_handle(), resolve_ipv4);
}

std::vector<SocketAddr> resolve_stun_servers(std::span<const std::string> lines, const CancelHandle& cancel,
                                             const Ipv4Resolver& resolve, std::chrono::milliseconds limit) {
  std::vector<SocketAddr> out;
  for (const std::string& line : lines) {
    // A cancel is checked before each line, and at most STUN_SERVERS_MAX distinct addresses are
    // gathered.
    if (out.size() >= STUN_SERVERS_MAX || cancel.cancelled()) break;
    const auto colon = line.rfind(':');
    if (colon == std::string::npos) continue;
    const auto port = parse_whole<std::uint16_t>(std::string_view(line).substr(colon + 1));
    if (!port) continue;
    auto addrs = resolve_cancellable(std::string_view(line).substr(0, colon), *port, cancel, resolve, limit);
    // A failure caused by a cancel stops the loop without logging; any other failure is logged and
    // the next line is tried.
    if (!addrs || addrs->empty()) {
      if (cancel.cancelled()) break;
      GLW_INFO("STUN server {}: {}", line, addrs ? "no IPv4 address" : addrs.error().text);
      continue;
    }
    // Only the first address of each name is used, and an address already found, such as a second
    // name for the same host, is not added again.
    if (std::find(out.begin(), out.end(), addrs->front()) == out.end()) out.push_back(addrs->front());
  }
  return out;
}

std::vector<SocketAddr> fetch_stun_servers(HttpClient& connection, const CancelHandle& cancel) {
  const std::vector<std::string> lines = stun_server_lines(connection, cancel);
  return resolve_stun_servers(lines, cancel, resolve_ipv4);
}

StunProbe send_stun_requests(const UdpSocket& socket, std::span<const SocketAddr> servers) {
  StunProbe probe;
  for (const SocketAddr& server : servers) {
    // Each server gets its own random transaction id; a server whose id cannot be drawn or whose
    // request fails to send gets no pending entry.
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
  // Removing the id means a second answer with the same transaction id is rejected.
  probe.pending.erase(it);
  probe.answers.push_back(canonical_addr(response.mapped));
  return true;
}

std::optional<std::string> symmetric_nat_warning(std::span<const SocketAddr> answers) {
  std::vector<std::uint16_t> ports;
  for (const SocketAddr& a : answers)
    if (std::find(ports.begin(), ports.end(), a.port) == ports.end()) ports.push_back(a.port);
  // Ports are compared regardless of address, in first-seen order: answers on ports 5000 and 5000
  // give nothing, while 5000 and 5001 give a warning listing "5000, 5001".
  if (ports.size() < 2) return std::nullopt;
  return fmt::format(
      "STUN servers saw different ports ({}): this network maps each destination to its own port (symmetric NAT); "
      "punching may fail",
      fmt::join(ports, ", "));
}

}  // namespace glw
