#pragma once
// A minimal HTTP(S) client for the rendezvous service behind the network seam: WinHTTP on
// Windows, libcurl's multi interface on Linux. One blocking request at a time per connection,
// ended at once from another thread through its CancelHandle. HTTPS peers are always verified.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"
#include "platform/cancel.hpp"

namespace glw {

enum class HttpMethod { Get, Post, Delete };

struct HttpResponse {
  std::uint16_t status = 0;
  std::vector<std::uint8_t> body;
};

// Where a connection goes: the parsed form of an http(s) base URL.
struct BaseUrl {
  bool secure = false;  // https
  std::string host;     // a name, an IPv4 address, or an IPv6 address without brackets
  std::uint16_t port = 0;
  friend bool operator==(const BaseUrl&, const BaseUrl&) = default;
};

// What the rendezvous client needs of a connection: HttpConnection is the real one, tests
// may pass fakes.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual const BaseUrl& url() const = 0;
  // One request; `path` starts with "/". A non-empty body goes as application/octet-stream.
  // `timeout` limits the whole request, connecting and every byte of the answer included.
  // Errors: the system's or library's error (TimedOut past the limit), InvalidInput "body too
  // large", Interrupted "cancelled" (also for a request started after a cancel, without
  // touching the network).
  virtual IoResult<HttpResponse> request(HttpMethod method, std::string_view path,
                                         std::optional<std::span<const std::uint8_t>> body,
                                         std::chrono::milliseconds timeout, const CancelHandle& cancel) = 0;
};

class HttpConnection final : public HttpClient {
 public:
  struct Impl;  // the backend's session and connection
  struct ImplDeleter {
    void operator()(Impl* impl) const;
  };
  HttpConnection(BaseUrl url, std::unique_ptr<Impl, ImplDeleter> impl) : url_(std::move(url)), impl_(std::move(impl)) {}

  const BaseUrl& url() const override { return url_; }
  Impl& impl() { return *impl_; }
  IoResult<HttpResponse> request(HttpMethod method, std::string_view path,
                                 std::optional<std::span<const std::uint8_t>> body,
                                 std::chrono::milliseconds timeout, const CancelHandle& cancel) override;

 private:
  BaseUrl url_;
  std::unique_ptr<Impl, ImplDeleter> impl_;
};

// Opens a session to the URL's host and port (backend).
IoResult<HttpConnection> open_http(BaseUrl url);

// HttpConnection::request (backend).
IoResult<HttpResponse> http_request(HttpConnection& connection, HttpMethod method, std::string_view path,
                                    std::optional<std::span<const std::uint8_t>> body,
                                    std::chrono::milliseconds timeout, const CancelHandle& cancel);

inline IoResult<HttpResponse> HttpConnection::request(HttpMethod method, std::string_view path,
                                                      std::optional<std::span<const std::uint8_t>> body,
                                                      std::chrono::milliseconds timeout,
                                                      const CancelHandle& cancel) {
  return http_request(*this, method, path, body, timeout, cancel);
}

}  // namespace glw
