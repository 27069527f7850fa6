#pragma once
// TCP behind the network seam, for the landing page: a listening socket and the connections it
// accepts. Connections are non-blocking underneath and every wait is bounded by the caller, so
// that a thread serving a slow peer can still look at its stop flag between waits.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/io_error.hpp"
#include "platform/backend_key.hpp"
#include "proto/socket_addr.hpp"

namespace glw {

// What serving code needs of a connection: TcpStream is the real one, tests pass fakes.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Waits up to `wait` for bytes and reads what is there (at most the buffer). 0: the peer
  // closed its side. Kind TimedOut: nothing arrived in time.
  virtual IoResult<std::size_t> receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds wait) = 0;
  // Waits up to `wait` until the connection takes bytes and sends what fits now (at least one
  // byte). Kind TimedOut: the peer took nothing in time.
  virtual IoResult<std::size_t> send(std::span<const std::uint8_t> data, std::chrono::milliseconds wait) = 0;
  // Ends the sending side (FIN) while the connection can still be read.
  virtual IoResult<void> shutdown_send() { return {}; }
};

class TcpStream final : public ByteStream {
 public:
  TcpStream() = default;
  TcpStream(BackendKey, std::intptr_t handle) : handle_(handle) {}
  TcpStream(TcpStream&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream() override { close(); }

  bool is_open() const { return handle_ != -1; }
  std::intptr_t handle() const { return handle_; }
  void close();

  IoResult<std::size_t> receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds wait) override;
  IoResult<std::size_t> send(std::span<const std::uint8_t> data, std::chrono::milliseconds wait) override;
  IoResult<void> shutdown_send() override;

 private:
  std::intptr_t handle_ = -1;
};

struct Accepted {
  TcpStream stream;  // already non-blocking
  SocketAddr peer;   // IPv4-mapped shown as IPv4
};

class TcpListener {
 public:
  TcpListener() = default;
  TcpListener(BackendKey, std::intptr_t handle) : handle_(handle) {}
  TcpListener(TcpListener&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  TcpListener& operator=(TcpListener&& other) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener() { close(); }

  bool is_open() const { return handle_ != -1; }
  void close();

  IoResult<void> set_nonblocking() const;
  IoResult<SocketAddr> local_addr() const;
  // One waiting connection, or nothing when none is waiting (non-blocking listener).
  IoResult<std::optional<Accepted>> accept() const;
  // Waits up to `timeout` for a connection to accept; true when one is waiting.
  IoResult<bool> wait_acceptable(std::chrono::milliseconds timeout) const;

 private:
  std::intptr_t handle_ = -1;
};

// A listener bound to exactly `addr` (port 0: the system chooses), IPv6 listeners IPv6 only.
IoResult<TcpListener> listen_tcp(const SocketAddr& addr);
// A connection to `addr` (a client of such a server; tests use it), non-blocking once made.
IoResult<TcpStream> connect_tcp(const SocketAddr& addr);
// The same from the local address `from` (any port): on loopback, a client from another address.
IoResult<TcpStream> connect_tcp(const SocketAddr& addr, const IpAddr& from);

}  // namespace glw
