// HTTP client over WinHTTP in synchronous mode. A cancel closes the request handle, which
// ends the blocked call on Windows. Wine does not end it, so the blocking calls run on a
// worker thread and the requesting thread waits for the worker, the cancel or the request's
// time limit, whichever comes first; on a cancel or at the limit the worker finishes on its
// own and its outcome is dropped. WinHTTP's own time-outs count per operation (each restarts
// with every byte received), so they cannot hold a whole request to its limit.
#include <windows.h>
#include <winhttp.h>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/background_thread.hpp"
#include "platform/http.hpp"
#include "platform/detail/http_common.hpp"
#include "platform/thread_start.hpp"
#include "platform/threads.hpp"
#include "platform/win/wide.hpp"

namespace glw {

struct HttpConnection::Impl {
  HINTERNET session = nullptr;
  HINTERNET connect = nullptr;
  ~Impl() {
    if (connect != nullptr) WinHttpCloseHandle(connect);
    if (session != nullptr) WinHttpCloseHandle(session);
  }
};

void HttpConnection::ImplDeleter::operator()(Impl* impl) const { delete impl; }

namespace {

// WinHTTP's codes have their texts in winhttp.dll, not in the system table.
IoError winhttp_error(DWORD code) {
  IoError e = win::io_error_from_win32(code);
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    if (code == ERROR_WINHTTP_TIMEOUT) e.kind = IoError::Kind::TimedOut;
    wchar_t* buffer = nullptr;
    const DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     GetModuleHandleW(L"winhttp.dll"), code, 0,
                                     reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (len != 0 && buffer != nullptr) text = win::narrow(std::wstring_view(buffer, len));
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    e.text = fmt::format("{} (os error {})", text.empty() ? "WinHTTP error" : text, code);
  }
  return e;
}

IoError last_winhttp_error() { return winhttp_error(GetLastError()); }

// One request: its handle, what the worker needs, and how the worker reports back.
struct WinRequest final : RunningRequest {
  explicit WinRequest(HINTERNET h) : handle(h) {}

  void abort() noexcept override {
    std::lock_guard lock(mutex);
    WinHttpCloseHandle(handle);
    aborted = true;
    changed.notify_all();
  }

  // false once a cancel closed the handle: the worker must not touch it again.
  bool may_call() {
    std::lock_guard lock(mutex);
    return !aborted;
  }

  HINTERNET handle;
  std::vector<std::uint8_t> body;
  std::mutex mutex;
  std::condition_variable changed;
  bool aborted = false;
  bool done = false;
  IoResult<HttpResponse> result = std::unexpected(IoError{});
};

// Steps 5 to 7 of a request: send, wait for the answer, read status and body.
IoResult<HttpResponse> exchange(WinRequest& r) {
  const DWORD length = static_cast<DWORD>(r.body.size());
  void* data = r.body.empty() ? WINHTTP_NO_REQUEST_DATA : r.body.data();
  const wchar_t* headers = r.body.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : L"Content-Type: application/octet-stream\r\n";
  if (!r.may_call() || !WinHttpSendRequest(r.handle, headers, static_cast<DWORD>(-1L), data, length, length, 0))
    return std::unexpected(last_winhttp_error());
  if (!r.may_call() || !WinHttpReceiveResponse(r.handle, nullptr)) return std::unexpected(last_winhttp_error());

  HttpResponse response;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!r.may_call() || !WinHttpQueryHeaders(r.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return std::unexpected(last_winhttp_error());
  response.status = status < 65536 ? static_cast<std::uint16_t>(status) : 0;

  std::vector<std::uint8_t> chunk;
  for (;;) {
    DWORD available = 0;
    if (!r.may_call() || !WinHttpQueryDataAvailable(r.handle, &available)) return std::unexpected(last_winhttp_error());
    if (available == 0) break;
    if (available > HTTP_BODY_LIMIT - response.body.size()) {
      append_body_chunk(response.body, nullptr, available);  // logs the cut
      break;
    }
    chunk.resize(available);
    DWORD read = 0;
    if (!r.may_call() || !WinHttpReadData(r.handle, chunk.data(), available, &read))
      return std::unexpected(last_winhttp_error());
    if (read == 0) break;
    append_body_chunk(response.body, chunk.data(), read);
  }
  return response;
}

}  // namespace

IoResult<HttpConnection> open_http(BaseUrl url) {
  auto impl = std::unique_ptr<HttpConnection::Impl, HttpConnection::ImplDeleter>(new HttpConnection::Impl);
  impl->session = WinHttpOpen(win::widen(http_user_agent()).c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (impl->session == nullptr) return std::unexpected(last_winhttp_error());
  impl->connect = WinHttpConnect(impl->session, win::widen(url.host).c_str(), url.port, 0);
  if (impl->connect == nullptr) return std::unexpected(last_winhttp_error());
  return HttpConnection(std::move(url), std::move(impl));
}

IoResult<HttpResponse> http_request(HttpConnection& connection, HttpMethod method, std::string_view path,
                                    std::optional<std::span<const std::uint8_t>> body,
                                    std::chrono::milliseconds timeout, const CancelHandle& cancel) {
  const auto timeout_ms = static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, 0x7FFFFFFF));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  HttpConnection::Impl& conn = connection.impl();
  HINTERNET handle = WinHttpOpenRequest(conn.connect, win::widen(method_name(method)).c_str(), win::widen(path).c_str(),
                                        nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        connection.url().secure ? WINHTTP_FLAG_SECURE : 0);
  if (handle == nullptr) return std::unexpected(last_winhttp_error());

  auto request = std::make_shared<WinRequest>(handle);
  if (!cancel.register_request(*request)) {
    WinHttpCloseHandle(handle);
    return std::unexpected(cancelled_error());
  }
  // Deregisters, and closes the handle unless a cancel already did.
  auto finish = [&](IoResult<HttpResponse> result) -> IoResult<HttpResponse> {
    if (cancel.release_request(*request)) WinHttpCloseHandle(handle);
    if (!result && cancel.cancelled()) return std::unexpected(cancelled_error());
    return result;
  };

  if (!WinHttpSetTimeouts(handle, HTTP_RESOLVE_TIMEOUT_MS, HTTP_CONNECT_TIMEOUT_MS, HTTP_SEND_TIMEOUT_MS, timeout_ms))
    return finish(std::unexpected(last_winhttp_error()));
  // Windows bounds the wait for the answer's headers by the receive time-out already; Wine
  // only by this option (unlimited by default). The same value changes nothing on Windows.
  DWORD response_timeout = static_cast<DWORD>(timeout_ms);
  WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_timeout, sizeof response_timeout);
  if (body && body->size() > HTTP_BODY_MAX) return finish(std::unexpected(IoError::invalid_input("body too large")));
  if (body) request->body.assign(body->begin(), body->end());

  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto started = start_thread([request, ended] {
    set_current_thread_name("winhttp");
    IoResult<HttpResponse> result = exchange(*request);
    {
      std::lock_guard lock(request->mutex);
      request->result = std::move(result);
      request->done = true;
      request->changed.notify_all();
    }
    ended->store(true);
  });
  if (!started) return finish(std::unexpected(std::move(started.error())));
  std::thread worker = std::move(*started);
  std::unique_lock lock(request->mutex);
  if (!request->changed.wait_until(lock, deadline, [&] { return request->done || request->aborted; })) {
    lock.unlock();
    // Past the limit the handle is closed as a cancel closes it, unless a cancel just did.
    const bool ours = cancel.release_request(*request);
    if (ours) request->abort();
    keep_background_thread(std::move(worker), std::move(ended));
    if (!ours || cancel.cancelled()) return std::unexpected(cancelled_error());
    return std::unexpected(winhttp_error(ERROR_WINHTTP_TIMEOUT));
  }
  if (!request->done) {
    lock.unlock();
    keep_background_thread(std::move(worker), std::move(ended));
    return finish(std::unexpected(cancelled_error()));
  }
  IoResult<HttpResponse> result = std::move(request->result);
  lock.unlock();
  worker.join();
  return finish(std::move(result));
}

}  // namespace glw
