// HTTP client over libcurl's multi interface: the requesting thread waits in
// curl_multi_poll, which a cancel from another thread wakes at once. The easy handle is
// cleaned up by the requesting thread only, so it is released exactly once; a name lookup still
// running then is left to end on its own.
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "platform/clock.hpp"
#include "platform/http.hpp"
#include "platform/detail/http_common.hpp"

namespace glw {

struct HttpConnection::Impl {
  CURLM* multi = nullptr;
  ~Impl() {
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

void HttpConnection::ImplDeleter::operator()(Impl* impl) const { delete impl; }

namespace {

IoError curl_error(CURLcode code, const char* detail) {
  IoError e;
  if (code == CURLE_OPERATION_TIMEDOUT) e.kind = IoError::Kind::TimedOut;
  e.text = fmt::format("{} (curl error {})", detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code),
                       static_cast<int>(code));
  return e;
}

IoResult<void> global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) return std::unexpected(curl_error(result, nullptr));
  return {};
}

struct CurlRequest final : RunningRequest {
  explicit CurlRequest(CURLM* m) : multi(m) {}
  void abort() noexcept override {
    aborted.store(true);
    curl_multi_wakeup(multi);
  }
  CURLM* multi;
  std::atomic<bool> aborted{false};
  std::vector<std::uint8_t> body;
  bool cut = false;
};

std::size_t on_body(char* data, std::size_t, std::size_t n, void* user) {
  auto* r = static_cast<CurlRequest*>(user);
  if (r->cut) return 0;
  if (!append_body_chunk(r->body, data, n)) {
    r->cut = true;
    return 0;  // stop reading; the body so far is the answer
  }
  return n;
}

// Everything the request owns, released in one place.
struct EasyHandles {
  CURL* easy = nullptr;
  CURLU* url = nullptr;
  curl_slist* headers = nullptr;
  CURLM* multi = nullptr;
  bool added = false;
  ~EasyHandles() {
    if (added) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (url != nullptr) curl_url_cleanup(url);
    if (headers != nullptr) curl_slist_free_all(headers);
  }
};

IoResult<void> set_url(CURLU* u, const BaseUrl& base, std::string_view path) {
  // The parts are set one by one, so nothing in the host can be read as another part.
  const std::string host = base.host.find(':') != std::string::npos ? "[" + base.host + "]" : base.host;
  const std::string port = std::to_string(base.port);
  const std::string p(path);
  for (auto [part, value] : {std::pair{CURLUPART_SCHEME, base.secure ? "https" : "http"},
                             std::pair{CURLUPART_HOST, host.c_str()}, std::pair{CURLUPART_PORT, port.c_str()},
                             std::pair{CURLUPART_PATH, p.c_str()}}) {
    if (const CURLUcode rc = curl_url_set(u, part, value, 0); rc != CURLUE_OK)
      return std::unexpected(IoError::invalid_input(fmt::format("{} (curl url error {})", curl_url_strerror(rc),
                                                                static_cast<int>(rc))));
  }
  return {};
}

}  // namespace

IoResult<HttpConnection> open_http(BaseUrl url) {
  if (auto ok = global_init(); !ok) return std::unexpected(ok.error());
  auto impl = std::unique_ptr<HttpConnection::Impl, HttpConnection::ImplDeleter>(new HttpConnection::Impl);
  impl->multi = curl_multi_init();
  if (impl->multi == nullptr) return std::unexpected(IoError::other("curl_multi_init failed"));
  return HttpConnection(std::move(url), std::move(impl));
}

IoResult<HttpResponse> http_request(HttpConnection& connection, HttpMethod method, std::string_view path,
                                    std::optional<std::span<const std::uint8_t>> body,
                                    std::chrono::milliseconds timeout, const CancelHandle& cancel) {
  HttpConnection::Impl& conn = connection.impl();
  CurlRequest request(conn.multi);
  EasyHandles h;  // released before `request`, which its callbacks point to
  h.multi = conn.multi;
  h.easy = curl_easy_init();
  if (h.easy == nullptr) return std::unexpected(IoError::other("curl_easy_init failed"));

  if (!cancel.register_request(request)) return std::unexpected(cancelled_error());
  struct Release {
    const CancelHandle& cancel;
    CurlRequest& request;
    ~Release() { cancel.release_request(request); }
  } release{cancel, request};

  const std::int64_t timeout_ms = std::clamp<std::int64_t>(timeout.count(), 0, 0x7FFFFFFF);
  const std::size_t body_size = body ? body->size() : 0;
  if (body_size > HTTP_BODY_MAX) return std::unexpected(IoError::invalid_input("body too large"));

  h.url = curl_url();
  if (h.url == nullptr) return std::unexpected(IoError::other("curl_url failed"));
  if (auto ok = set_url(h.url, connection.url(), path); !ok) return std::unexpected(ok.error());

  // curl's own defaults (Accept, Expect, a form content type) are not ours to send.
  for (const char* line : {"Accept:", "Expect:",
                           body_size != 0 ? "Content-Type: application/octet-stream" : "Content-Type:"})
    h.headers = curl_slist_append(h.headers, line);

  char errbuf[CURL_ERROR_SIZE] = {};
  const std::string agent = http_user_agent();
  CURL* e = h.easy;
  curl_easy_setopt(e, CURLOPT_CURLU, h.url);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(HTTP_RESOLVE_TIMEOUT_MS + HTTP_CONNECT_TIMEOUT_MS));
  // A name lookup runs on libcurl's own thread, inside getaddrinfo, which nothing interrupts: the
  // clean-up leaves it behind to end by itself instead of waiting for it, so that neither the
  // request's limit nor a cancel waits on a name server that never answers.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &request);
  if (method == HttpMethod::Post || body) {
    static const char empty = 0;
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_size != 0 ? reinterpret_cast<const char*>(body->data()) : &empty);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_size));
    if (method != HttpMethod::Post) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_name(method).data());
  } else if (method == HttpMethod::Delete) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE");
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }

  // The time-out limits the whole request, from here to the last byte: a service that keeps
  // sending a byte now and then must not hold the caller (a stopping share) any longer.
  const std::uint64_t deadline = now_us() + static_cast<std::uint64_t>(timeout_ms) * 1000;
  if (const CURLMcode mc = curl_multi_add_handle(conn.multi, e); mc != CURLM_OK)
    return std::unexpected(IoError::other(fmt::format("{} (curl multi error {})", curl_multi_strerror(mc),
                                                      static_cast<int>(mc))));
  h.added = true;

  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (const CURLMcode mc = curl_multi_perform(conn.multi, &running); mc != CURLM_OK)
      return std::unexpected(IoError::other(fmt::format("{} (curl multi error {})", curl_multi_strerror(mc),
                                                        static_cast<int>(mc))));
    if (request.aborted.load()) return std::unexpected(cancelled_error());
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(conn.multi, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
      break;
    }
    const std::uint64_t now = now_us();
    if (now >= deadline) return std::unexpected(curl_error(CURLE_OPERATION_TIMEDOUT, nullptr));
    const int wait_ms = static_cast<int>(std::min<std::uint64_t>((deadline - now + 999) / 1000, 1000));
    curl_multi_poll(conn.multi, nullptr, 0, wait_ms, nullptr);
  }

  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && request.cut)) {
    if (cancel.cancelled()) return std::unexpected(cancelled_error());
    return std::unexpected(curl_error(result, errbuf));
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  HttpResponse response;
  response.status = status > 0 && status < 65536 ? static_cast<std::uint16_t>(status) : 0;
  response.body = std::move(request.body);
  return response;
}

}  // namespace glw
