/*
 * Tests add arrivals with the deliver functions, which keep the queue ordered by time and, among
 * equal times, in the order they were added. recv hands out only the front entry and only once its
 * time has come. wait_until moves the clock toward the deadline but stops at the next arrival.
 * Everything sent is kept in sent with its time of sending, and sent_of filters it by message
 * type.
 */
#pragma once
// A scripted viewer link on a fake clock: records what is sent, hands out scripted datagrams at
// their times, and advances the clock in its waits (never more than 50 ms per wait).
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "proto/datagram.hpp"
#include "viewer/link_port.hpp"

namespace glw::test {

struct SentControl {
  std::uint64_t at = 0;
  Message message;
  // Empty also when send_control_to is called while a peer is connected, so tests see an address
  // only for sends made before connecting.
  std::optional<SocketAddr> to;  // none: to the peer
  bool sealed = true;
  std::vector<std::uint8_t> bytes;  // unsealed sends
};

struct Incoming {
  std::uint64_t at = 0;
  RecvOutcome::Kind kind = RecvOutcome::Kind::Sealed;
  SocketAddr from;
  std::vector<std::uint8_t> inner;  // Sealed: the inner datagram
  Reject reject;                    // UnsealedReject
  std::uint64_t number = 0;         // Sealed: the host sender's packet number
};

inline std::vector<std::uint8_t> encoded(const Message& m) {
  // Encodes into 1200 bytes; if encoding fails, the result is empty.
  std::vector<std::uint8_t> out(1200);
  auto n = encode_message(m, out);
  out.resize(n ? *n : 0);
  return out;
}

class FakeLink : public LinkPort {
 public:
  std::uint64_t t = 1'000'000;
  std::optional<SocketAddr> peer;
  std::vector<SentControl> sent;
  std::deque<Incoming> incoming;
  std::vector<SocketAddr> connects;
  std::function<void(std::uint64_t)> on_wait;  // called with the new time after each wait
  std::uint64_t waits = 0;
  std::uint64_t next_number = 1;  // sealed datagrams are numbered in the order they are scripted

  void deliver(std::uint64_t at, const SocketAddr& from, const Message& m) {
    incoming.push_back({at, RecvOutcome::Kind::Sealed, from, encoded(m), {}, next_number++});
    sort();
  }
  void deliver_inner(std::uint64_t at, const SocketAddr& from, std::vector<std::uint8_t> inner) {
    incoming.push_back({at, RecvOutcome::Kind::Sealed, from, std::move(inner), {}, next_number++});
    sort();
  }
  void deliver_unsealed_reject(std::uint64_t at, const SocketAddr& from, const Reject& r) {
    // Unsealed rejects and drops get number 0 and do not use up next_number.
    incoming.push_back({at, RecvOutcome::Kind::UnsealedReject, from, {}, r});
    sort();
  }
  void deliver_dropped(std::uint64_t at, const SocketAddr& from) {
    incoming.push_back({at, RecvOutcome::Kind::Dropped, from, {}, {}});
    sort();
  }

  std::uint64_t now() override { return t; }
  bool has_peer() const override { return peer.has_value(); }
  void send_control(const Message& m) override { sent.push_back({t, m, std::nullopt, true, {}}); }
  void send_control_to(const Message& m, const std::optional<SocketAddr>& to) override {
    // With a peer connected, the address is dropped and the send is recorded as going to the peer.
    sent.push_back({t, m, peer ? std::nullopt : to, true, {}});
  }
  void send_unsealed_to(std::span<const std::uint8_t> bytes, const SocketAddr& to) override {
    // The message field holds a default Punch; sent_of skips these entries because sealed is
    // false, and tests read bytes instead.
    sent.push_back({t, Message{Punch{}}, to, false, {bytes.begin(), bytes.end()}});
  }
  RecvOutcome recv(std::span<std::uint8_t> buffer) override {
    if (incoming.empty() || incoming.front().at > t) return RecvOutcome::nothing();
    Incoming in = std::move(incoming.front());
    incoming.pop_front();
    RecvOutcome out;
    out.kind = in.kind;
    out.from = in.from;
    out.reject = in.reject;
    if (in.kind == RecvOutcome::Kind::Sealed) {
      // The caller's buffer must be at least as long as the scripted datagram.
      std::memcpy(buffer.data(), in.inner.data(), in.inner.size());
      out.inner = buffer.first(in.inner.size());
      out.packet_number = in.number;
    }
    return out;
  }
  IoResult<void> connect(const SocketAddr& p) override {
    connects.push_back(p);
    peer = p;
    return {};
  }
  void wait_until(std::uint64_t deadline) override {
    ++waits;
    // A deadline already reached takes no time but still counts as a wait.
    if (deadline <= t) return;
    std::uint64_t until = std::min(deadline, t + 50'000);
    if (!incoming.empty() && incoming.front().at > t) until = std::min(until, incoming.front().at);
    // Example: at t = 1,000,000 with a deadline of 1,200,000 and the next arrival at 1,030,000, t
    // becomes 1,030,000; with an arrival already due, t stays put.
    if (!incoming.empty() && incoming.front().at <= t) until = t;
    t = until;
    if (on_wait) on_wait(t);
  }

  // Sent sealed messages of one type.
  template <class M>
  std::vector<std::pair<std::uint64_t, M>> sent_of() const {
    std::vector<std::pair<std::uint64_t, M>> out;
    for (const auto& s : sent)
      if (s.sealed)
        if (const auto* m = std::get_if<M>(&s.message)) out.push_back({s.at, *m});
    return out;
  }

 private:
  void sort() {
    // The sort is stable, so datagrams scripted for the same time come out in the order they were
    // added.
    std::stable_sort(incoming.begin(), incoming.end(), [](const Incoming& a, const Incoming& b) { return a.at < b.at; });
  }
};

}  // namespace glw::test
