#pragma once
// The error of the viewer's session and threads, its fixed English texts, and the failure page
// each failed attempt turns into.
#include <cstdint>
#include <optional>
#include <string>

#include "base/io_error.hpp"
#include "base/version.hpp"
#include "platform/gpu_error.hpp"
#include "proto/messages.hpp"
#include "proto/socket_addr.hpp"

namespace glw {

struct ViewerError {
  enum class Kind : std::uint8_t {
    Gpu,
    Device,
    Io,
    Context,
    Rejected,
    NoAnswer,
    PathMtu,
    NoPath,
    NoSuchShare,
    Signaling,
    Keys,
    HostSilent,
    CannotDecode,
    PlanesOutgrown,
    NoRandomness,
    Message,
  };
  Kind kind = Kind::Message;
  GpuError gpu;                 // Gpu
  DeviceError device;           // Device
  IoError io;                   // Io, Context, NoRandomness
  const char* what = "";        // Context: what was being done; Message: the whole text
  RejectReason reason{};        // Rejected
  std::uint8_t detail = 0;      // Rejected: the detail byte; CannotDecode: the UnsupportedDetail
  std::uint8_t host_protocol = 0;  // Rejected
  AppVersion host_app;          // Rejected
  SocketAddr address;           // NoAnswer, PathMtu
  std::string text;             // Signaling, Keys

  static ViewerError from_gpu(GpuError e);
  static ViewerError from_device(DeviceError e);
  static ViewerError from_io(IoError e);
  static ViewerError context(const char* what, IoError e);
  static ViewerError rejected(RejectReason reason, std::uint8_t detail, std::uint8_t host_protocol, AppVersion app);
  static ViewerError no_answer(SocketAddr address);
  static ViewerError path_mtu(SocketAddr address);
  static ViewerError no_path();
  static ViewerError no_such_share();
  static ViewerError signaling(std::string text);
  static ViewerError keys(std::string text);
  static ViewerError host_silent();
  static ViewerError cannot_decode(UnsupportedDetail detail);
  static ViewerError planes_outgrown();
  static ViewerError no_randomness(IoError e);
  static ViewerError message(const char* text);

  UnsupportedDetail unsupported_detail() const { return UnsupportedDetail{detail}; }
};

// The fixed texts of ViewerError::Message.
inline constexpr const char* MSG_NO_PLANE_TEXTURES = "the window did not make the plane textures";
inline constexpr const char* MSG_PLANE_SLOT_OUT_OF_RANGE = "plane slot out of range";
inline constexpr const char* MSG_DECODE_QUEUE_FULL = "the decode queue is full at a new generation";

// What a Context error was doing.
inline constexpr const char* CTX_OPENING_SOCKET = "opening the UDP socket";
inline constexpr const char* CTX_LOCAL_ADDR = "local_addr";
inline constexpr const char* CTX_EVENT_SELECT = "WSAEventSelect";
inline constexpr const char* CTX_CONNECTING = "connecting the UDP socket";
inline constexpr const char* CTX_SPAWNING_VIEWER_THREAD = "spawning a viewer thread";
inline constexpr const char* CTX_SPAWNING_RENDER_THREAD = "spawning the render thread";
inline constexpr const char* CTX_ALLOCATING_FRAME_BUFFERS = "allocating the frame buffers";

std::string fmt_viewer_error(const ViewerError& error);

enum class FailurePageKind : std::uint8_t {
  LinkExpired = 0,
  VersionMismatch = 1,
  HostFull = 2,
  CannotPlay = 3,
  NoAnswer = 4,
  LargePacketsBlocked = 5,
  NoPath = 6,
  NotShared = 7,
  ServiceUnreachable = 8,
  HostStoppedResponding = 9,
  HostStoppedSharing = 10,
  NeedsNvidiaGpu = 11,
  SomethingWentWrong = 12,
};
inline constexpr std::size_t FAILURE_PAGE_COUNT = 13;

struct FailurePage {
  FailurePageKind kind = FailurePageKind::SomethingWentWrong;
  std::uint8_t host_protocol = 0;  // VersionMismatch
  AppVersion host_app;             // VersionMismatch
  std::string page_address;        // VersionMismatch: where the host's page is
  UnsupportedDetail detail{};      // CannotPlay
  SocketAddr address;              // NoAnswer, LargePacketsBlocked
  std::string text;                // NeedsNvidiaGpu, SomethingWentWrong: the error's text
  friend bool operator==(const FailurePage&, const FailurePage&) = default;
};

// The text-table ids of a page: its title and the body lines in order (a body that shows the
// error text ends with DETAILS_TEXT_ID).
inline constexpr std::uint16_t DETAILS_TEXT_ID = 113;
struct FailurePageTexts {
  std::uint16_t title = 0;
  std::uint16_t body[2] = {0, 0};
  std::uint8_t body_count = 0;
};
FailurePageTexts failure_page_texts(const FailurePage& page);

// Where a failed attempt's error leads. `direct` is the target's direct address (none for a
// room); `service_host` is the rendezvous service's web host for a room's version page.
// Nothing for PlanesOutgrown: the session joins again at once.
std::optional<FailurePage> failure_page_for(const ViewerError& error, const std::optional<SocketAddr>& direct,
                                            std::string_view service_host);
// A failure while opening the GPU, before any join: always the NVIDIA page with the text.
FailurePage gpu_open_failure_page(const ViewerError& error);
// The watch ended because the host said Bye.
FailurePage host_ended_page();
// The watch's threads all ended without an error.
FailurePage stream_ended_page();

}  // namespace glw
