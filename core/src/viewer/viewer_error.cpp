/*
 * Builds ViewerError values, formats them as English text, and maps them to failure pages and
 * their text-table ids. Each factory starts from of_kind and fills only the fields its kind uses,
 * leaving the rest at their defaults. fmt_viewer_error gives one line per kind. failure_page_for
 * turns an error into the page the session shows, and the generic and NVIDIA pages carry that line
 * as their text. failure_page_texts then picks a page's title and body ids. PlanesOutgrown alone
 * yields no page, which the session loop takes as a rejoin.
 */
#include "viewer/viewer_error.hpp"

#include <fmt/format.h>

namespace glw {

namespace {
// Every factory below starts from this value, with every field other than kind at its default.
ViewerError of_kind(ViewerError::Kind kind) {
  ViewerError e;
  e.kind = kind;
  return e;
}
}  // namespace

ViewerError ViewerError::from_gpu(GpuError e) {
  auto v = of_kind(Kind::Gpu);
  v.gpu = std::move(e);
  return v;
}
ViewerError ViewerError::from_device(DeviceError e) {
  auto v = of_kind(Kind::Device);
  v.device = std::move(e);
  return v;
}
ViewerError ViewerError::from_io(IoError e) {
  auto v = of_kind(Kind::Io);
  v.io = std::move(e);
  return v;
}
ViewerError ViewerError::context(const char* what, IoError e) {
  auto v = of_kind(Kind::Context);
  // Only the pointer is kept, so the text must outlive the error; the caller shown passes a CTX_
  // string constant.
  v.what = what;
  v.io = std::move(e);
  return v;
}
ViewerError ViewerError::rejected(RejectReason reason, std::uint8_t detail, std::uint8_t host_protocol,
                                  AppVersion app) {
  auto v = of_kind(Kind::Rejected);
  v.reason = reason;
  // This byte is shared with CannotDecode's detail; only kind tells which meaning it holds.
  v.detail = detail;
  v.host_protocol = host_protocol;
  v.host_app = app;
  return v;
}
ViewerError ViewerError::no_answer(SocketAddr address) {
  auto v = of_kind(Kind::NoAnswer);
  v.address = address;
  return v;
}
ViewerError ViewerError::path_mtu(SocketAddr address) {
  auto v = of_kind(Kind::PathMtu);
  v.address = address;
  return v;
}
ViewerError ViewerError::no_path() { return of_kind(Kind::NoPath); }
ViewerError ViewerError::no_such_share() { return of_kind(Kind::NoSuchShare); }
ViewerError ViewerError::signaling(std::string text) {
  auto v = of_kind(Kind::Signaling);
  v.text = std::move(text);
  return v;
}
ViewerError ViewerError::keys(std::string text) {
  auto v = of_kind(Kind::Keys);
  v.text = std::move(text);
  return v;
}
ViewerError ViewerError::host_silent() { return of_kind(Kind::HostSilent); }
ViewerError ViewerError::cannot_decode(UnsupportedDetail detail) {
  auto v = of_kind(Kind::CannotDecode);
  // Stored in the shared detail byte and read back through unsupported_detail.
  v.detail = static_cast<std::uint8_t>(detail);
  return v;
}
ViewerError ViewerError::planes_outgrown() { return of_kind(Kind::PlanesOutgrown); }
ViewerError ViewerError::no_randomness(IoError e) {
  auto v = of_kind(Kind::NoRandomness);
  v.io = std::move(e);
  return v;
}
ViewerError ViewerError::message(const char* text) {
  auto v = of_kind(Kind::Message);
  // The pointer is kept as for context, and fmt_viewer_error returns it as the whole text.
  v.what = text;
  return v;
}

std::string fmt_viewer_error(const ViewerError& e) {
  using K = ViewerError::Kind;
  // Each case reads only the fields its kind fills and ignores the others.
  switch (e.kind) {
    case K::Gpu: return e.gpu.text();
    case K::Device: return e.device.text();
    case K::Io: return e.io.text;
    case K::Context: return fmt::format("{}: {}", e.what, e.io.text);
    case K::Rejected:
      return fmt::format("the host rejected us: {} (detail {}; host protocol {}, app {})", fmt_reject_reason(e.reason),
                         e.detail, e.host_protocol, fmt_app_version(e.host_app));
    case K::NoAnswer: return fmt::format("no answer from {} within 10 s", e.address);
    case K::PathMtu:
      return fmt::format(
          "{} answers small datagrams but not 1200-byte ones: the path MTU is too small, or something on the way "
          "drops large UDP datagrams",
          e.address);
    case K::NoPath: return "no path to the host: none of its addresses answered within 10 s";
    case K::NoSuchShare: return "no such share at the Worker: the link expired, or the host stopped sharing";
    case K::Signaling: return fmt::format("the signaling service: {}", e.text);
    case K::Keys: return fmt::format("keys: {}", e.text);
    case K::HostSilent: return "the host went silent for 15 s";
    case K::CannotDecode:
      return fmt::format("this GPU cannot decode the stream: {}", fmt_unsupported_detail(e.unsupported_detail()));
    case K::PlanesOutgrown: return "the picture outgrew the planes; joining again";
    case K::NoRandomness: return fmt::format("no randomness for the instance id: {}", e.io.text);
    case K::Message: return e.what;
  }
  // Reached only for a kind outside the enum, and gives an empty string.
  return {};
}

FailurePageTexts failure_page_texts(const FailurePage& page) {
  using P = FailurePageKind;
  // A page with a single body line: the body's second id stays 0 and body_count is 1.
  auto one = [](std::uint16_t title, std::uint16_t body) { return FailurePageTexts{title, {body, 0}, 1}; };
  switch (page.kind) {
    case P::LinkExpired: return one(86, 87);
    case P::VersionMismatch: return one(88, 89);
    case P::HostFull: return one(90, 91);
    case P::CannotPlay: {
      const auto d = static_cast<std::uint8_t>(page.detail);
      // The body is picked from the detail byte: 1, 2 and 3 map to 93, 94 and 95, and any other
      // value, 0 included, maps to 96.
      const std::uint16_t body = d == 1 ? 93 : d == 2 ? 94 : d == 3 ? 95 : 96;
      return one(92, body);
    }
    case P::NoAnswer: return one(97, 98);
    case P::LargePacketsBlocked: return one(99, 100);
    case P::NoPath: return one(104, 105);
    case P::NotShared: return one(106, 107);
    case P::ServiceUnreachable: return one(108, 109);
    case P::HostStoppedResponding: return one(101, 102);
    // The only page without body lines: body_count is 0 and both body ids are 0.
    case P::HostStoppedSharing: return FailurePageTexts{103, {0, 0}, 0};
    // Two body lines, the second being DETAILS_TEXT_ID, which shows the page's text.
    case P::NeedsNvidiaGpu: return FailurePageTexts{110, {111, DETAILS_TEXT_ID}, 2};
    case P::SomethingWentWrong: return FailurePageTexts{112, {DETAILS_TEXT_ID, 0}, 1};
  }
  // Reached only for a page kind outside the enum, and gives an all-zero FailurePageTexts.
  return {};
}

namespace {
FailurePage page_of(FailurePageKind kind) {
  FailurePage p;
  p.kind = kind;
  return p;
}
FailurePage with_text(FailurePageKind kind, const ViewerError& e) {
  auto p = page_of(kind);
  p.text = fmt_viewer_error(e);
  return p;
}
}  // namespace

std::optional<FailurePage> failure_page_for(const ViewerError& e, const std::optional<SocketAddr>& direct,
                                            std::string_view service_host) {
  using K = ViewerError::Kind;
  using P = FailurePageKind;
  switch (e.kind) {
    case K::Gpu: return with_text(P::NeedsNvidiaGpu, e);
    case K::Device:
      // Only a NotNvidia device error leads to the NVIDIA page; any other device error shows the
      // generic page with its text.
      return with_text(e.device.kind == DeviceError::Kind::NotNvidia ? P::NeedsNvidiaGpu : P::SomethingWentWrong, e);
    case K::Rejected:
      // Either reason shows the expired-link page.
      if (e.reason == REJECT_WRONG_ROOM || e.reason == REJECT_DOES_NOT_OPEN) return page_of(P::LinkExpired);
      if (e.reason == REJECT_VERSION) {
        auto p = page_of(P::VersionMismatch);
        p.host_protocol = e.host_protocol;
        p.host_app = e.host_app;
        p.page_address = direct ? fmt::format("http://{}/", *direct) : fmt::format("https://{}/", service_host);
        return p;
      }
      // HostFull is the page the session loop retries on its own after HOST_FULL_RETRY_US; any
      // other reason falls through to the generic page with the text.
      if (e.reason == REJECT_FULL) return page_of(P::HostFull);
      return with_text(P::SomethingWentWrong, e);
    case K::NoAnswer: {
      auto p = page_of(P::NoAnswer);
      p.address = e.address;
      return p;
    }
    case K::PathMtu: {
      auto p = page_of(P::LargePacketsBlocked);
      p.address = e.address;
      return p;
    }
    case K::NoPath: return page_of(P::NoPath);
    case K::NoSuchShare: return page_of(P::NotShared);
    case K::Signaling: return page_of(P::ServiceUnreachable);
    case K::HostSilent: return page_of(P::HostStoppedResponding);
    case K::CannotDecode: {
      auto p = page_of(P::CannotPlay);
      p.detail = e.unsupported_detail();
      return p;
    }
    // No page: the session loop joins the same target again at once.
    case K::PlanesOutgrown: return std::nullopt;
    case K::Io:
    case K::Context:
    case K::Keys:
    case K::NoRandomness:
    case K::Message: return with_text(P::SomethingWentWrong, e);
  }
  // Reached only for a kind outside the enum, and gives the generic page.
  return with_text(P::SomethingWentWrong, e);
}

// Ignores the error's kind, unlike failure_page_for, which sends device errors other than
// NotNvidia to the generic page.
FailurePage gpu_open_failure_page(const ViewerError& error) { return with_text(FailurePageKind::NeedsNvidiaGpu, error); }

FailurePage host_ended_page() { return page_of(FailurePageKind::HostStoppedSharing); }

// The generic page with a fixed text, since no error was recorded.
FailurePage stream_ended_page() {
  auto p = page_of(FailurePageKind::SomethingWentWrong);
  p.text = "the stream ended";
  return p;
}

}  // namespace glw
