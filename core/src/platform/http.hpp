#pragma once
// A minimal HTTP(S) client for the rendezvous service behind the network seam: WinHTTP on
// Windows, libcurl's multi interface on Linux. One blocking request at a time per connection,
// ended at once from another thread through its CancelHandle. HTTPS peers are always verified.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/io_error.hpp"
#include "net/cancel.hpp"
#include "net/http_common.hpp"
#include "net/http_url.hpp"

namespace glw {

class HttpConnection {
 public:
  struct Impl;  // the backend's session and connection
  struct ImplDeleter {
    void operator()(Impl* impl) const;
  };
  HttpConnection(BaseUrl url, std::unique_ptr<Impl, ImplDeleter> impl) : url_(std::move(url)), impl_(std::move(impl)) {}

  const BaseUrl& url() const { return url_; }
  Impl& impl() { return *impl_; }

 private:
  BaseUrl url_;
  std::unique_ptr<Impl, ImplDeleter> impl_;
};

// Applies the base-URL rule and opens a session to its host and port.
IoResult<HttpConnection> connect_http(std::string_view base_url);

// One request; `path` starts with "/". A non-empty body goes as application/octet-stream.
// Errors: the system's or library's error, InvalidInput "body too large", Interrupted
// "cancelled" (also for a request started after a cancel, without touching the network).
IoResult<HttpResponse> http_request(HttpConnection& connection, HttpMethod method, std::string_view path,
                                    std::optional<std::span<const std::uint8_t>> body,
                                    std::chrono::milliseconds receive_timeout, const CancelHandle& cancel);

}  // namespace glw
