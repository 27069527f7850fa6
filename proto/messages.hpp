#pragma once
// The eight control messages, byte for byte, with their value tables and range rules.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/version.hpp"
#include "proto/cursor.hpp"
#include "proto/datagram_error.hpp"
#include "proto/prefix.hpp"
#include "proto/share_token.hpp"

namespace glw {


// Open one-byte value types: any byte is carried; these are the values with a meaning.
enum class RejectReason : std::uint8_t {};
inline constexpr RejectReason REJECT_WRONG_ROOM{1};
inline constexpr RejectReason REJECT_VERSION{2};
inline constexpr RejectReason REJECT_FULL{3};
inline constexpr RejectReason REJECT_NOT_JOINED{4};
inline constexpr RejectReason REJECT_UNSUPPORTED{5};
inline constexpr RejectReason REJECT_PROBE_HEARD{6};
inline constexpr RejectReason REJECT_DOES_NOT_OPEN{7};

enum class UnsupportedDetail : std::uint8_t {};
inline constexpr UnsupportedDetail UNSUPPORTED_CODEC{1};
inline constexpr UnsupportedDetail UNSUPPORTED_CHROMA{2};
inline constexpr UnsupportedDetail UNSUPPORTED_BIT_DEPTH{3};
inline constexpr UnsupportedDetail UNSUPPORTED_SIZE{4};

enum class ByeReason : std::uint8_t {};
inline constexpr ByeReason BYE_LEAVE{1};
inline constexpr ByeReason BYE_ENDED{2};
inline constexpr ByeReason BYE_UNSUPPORTED{4};

inline constexpr std::uint16_t HELLO_FLAG_PROBE = 1;
inline constexpr std::uint32_t HELLO_WANTS_PARITY = 1;
inline constexpr std::uint32_t HELLO_WANTS_SOUND = 2;
inline constexpr std::uint16_t CODEC_MASK_HEVC = 2;  // bit 1: codec 2
inline constexpr std::uint8_t PONG_FLAG_PAUSED = 1;
inline constexpr std::uint8_t PONG_FLAG_NO_VIDEO_YET = 2;
inline constexpr std::uint8_t RECOVERY_FLAG_KEYFRAME = 1;
inline constexpr std::uint8_t RECOVERY_FLAG_NOTHING_KNOWN = 2;

using NameField = std::array<std::uint8_t, 32>;

struct Hello {
  std::uint8_t version = PROTOCOL_VERSION;  // the datagram's own version byte
  ShareToken token;
  AppVersion app;
  std::uint16_t flags = 0;  // bit 0: probe
  std::uint32_t wants = 0;  // bit 0: parity, bit 1: sound
  std::uint16_t codec_mask = 0;
  std::uint16_t max_width = 0;
  std::uint16_t max_height = 0;
  std::uint16_t monitor_width = 0;
  std::uint16_t monitor_height = 0;
  std::uint16_t refresh_centihertz = 0;
  std::uint32_t bitrate_cap_kbps = 0;
  std::uint32_t join_id = 0;
  NameField name{};

  bool probe() const { return (flags & HELLO_FLAG_PROBE) != 0; }
  friend bool operator==(const Hello&, const Hello&) = default;
};

struct Reject {
  std::uint8_t version = PROTOCOL_VERSION;  // the datagram's own version byte
  RejectReason reason{};
  UnsupportedDetail detail{};
  AppVersion app;
  std::uint16_t retry_ms = 0;
  friend bool operator==(const Reject&, const Reject&) = default;
};

// The ranges a Config must keep.
inline constexpr std::uint16_t MIN_FRAME_RATE_CENTI = 100;
inline constexpr std::uint16_t MAX_FRAME_RATE_CENTI = 24000;
inline constexpr std::uint16_t MIN_PICTURE_SIDE = 16;
inline constexpr std::uint16_t MAX_PICTURE_SIDE = 8192;
inline constexpr std::uint32_t MIN_MAX_FRAME_BYTES = 65536;
inline constexpr std::uint16_t MIN_REPORT_INTERVAL_MS = 100;
inline constexpr std::uint16_t MAX_REPORT_INTERVAL_MS = 1000;
inline constexpr std::uint16_t MIN_RESERVED_34 = 2000;
inline constexpr std::uint16_t MAX_RESERVED_34 = 30000;

struct Config {
  std::uint8_t generation = 0;
  std::uint8_t codec = 2;
  std::uint8_t chroma = 1;
  std::uint8_t bit_depth = 8;
  std::uint8_t reserved_8 = 1;
  std::uint8_t epoch = 1;
  std::uint16_t frame_rate_centi = 6000;  // hundredths of a frame per second
  std::uint16_t width = 16;
  std::uint16_t height = 16;
  std::uint16_t max_width = 16;
  std::uint16_t max_height = 16;
  std::uint32_t max_frame_bytes = 65536;
  std::uint32_t bitrate_kbps = 0;
  std::uint32_t reserved_28 = 0;  // bit 0 only
  std::uint16_t report_interval_ms = 1000;
  std::uint16_t reserved_34 = 5000;
  AppVersion app;
  std::uint8_t reserved_44 = 1;  // bit 0 only
  friend bool operator==(const Config&, const Config&) = default;
};

struct Ping {
  std::uint32_t send_time = 0;  // low 32 bits of the viewer's now_us
  std::uint32_t round_trip_us = 0;
  std::uint32_t pong_datagrams_echo = 0;
  std::uint32_t datagrams_lost = 0;
  std::uint32_t shards_rebuilt = 0;
  std::uint32_t frames_fed = 0;
  std::uint32_t frames_lost = 0;
  std::uint32_t recovery_requests = 0;
  std::uint16_t decode_median_us = 0;
  std::uint16_t decode_p99_us = 0;
  std::uint8_t delivery_state = 1;  // 2 = chain intact
  std::uint16_t reorderings = 0;
  std::uint8_t epoch = 0;
  friend bool operator==(const Ping&, const Ping&) = default;
};

struct Pong {
  std::uint32_t echoed_time = 0;
  std::uint16_t hold_us = 0;
  std::uint8_t flags = 0;  // bit 0: paused, bit 1: no video yet
  std::uint8_t generation = 0;
  std::uint32_t last_frame = 0;
  std::uint32_t datagrams_sent = 0;
  std::uint32_t bitrate_kbps = 0;
  std::uint8_t fec_percent = 0;
  std::uint8_t viewer_count = 0;
  friend bool operator==(const Pong&, const Pong&) = default;
};

struct RecoveryRequest {
  std::uint32_t newest_frame = 0;
  std::uint32_t last_delivered = 0;
  std::uint8_t flags = 0;   // bit 0: keyframe needed, bit 1: no frame known yet
  std::uint8_t reason = 0;  // 1 lost, 2 keyframe asked inside, 3 failed locally, 4 stream (re)started
  std::uint8_t epoch = 0;
  friend bool operator==(const RecoveryRequest&, const RecoveryRequest&) = default;
};

struct Bye {
  ByeReason reason{};
  UnsupportedDetail detail{};
  friend bool operator==(const Bye&, const Bye&) = default;
};

struct Punch {
  friend bool operator==(const Punch&, const Punch&) = default;
};

using Message = std::variant<Hello, Reject, Config, Ping, Pong, RecoveryRequest, Bye, Punch>;

// Whole datagram sizes of each control kind (prefix included).
inline constexpr std::size_t HELLO_SIZE = 92;
inline constexpr std::size_t REJECT_SIZE = 14;
inline constexpr std::size_t CONFIG_SIZE = 48;
inline constexpr std::size_t PING_SIZE = 48;
inline constexpr std::size_t PONG_SIZE = 28;
inline constexpr std::size_t RECOVERY_REQUEST_SIZE = 16;
inline constexpr std::size_t BYE_SIZE = 8;
inline constexpr std::size_t PUNCH_SIZE = 8;

// The range rules of a Config; OutOfRange on the first one broken.
DatagramResult<void> check_config(const Config& config);

// Body writers and readers: the cursor stands just after the 4-byte prefix.
void write_hello(ByteWriter& w, const Hello& m);
void write_reject(ByteWriter& w, const Reject& m);
void write_config(ByteWriter& w, const Config& m);
void write_ping(ByteWriter& w, const Ping& m);
void write_pong(ByteWriter& w, const Pong& m);
void write_recovery_request(ByteWriter& w, const RecoveryRequest& m);
void write_bye(ByteWriter& w, const Bye& m);
void write_punch(ByteWriter& w);

DatagramResult<Hello> read_hello(ByteReader& r, std::uint8_t version);
DatagramResult<Reject> read_reject(ByteReader& r, std::uint8_t version);
DatagramResult<Config> read_config(ByteReader& r);
DatagramResult<Ping> read_ping(ByteReader& r);
DatagramResult<Pong> read_pong(ByteReader& r);
DatagramResult<RecoveryRequest> read_recovery_request(ByteReader& r);
// The body of any fixed-size control kind (1..7 and 10), by kind byte.
DatagramResult<Message> read_fixed_message(ByteReader& r, std::uint8_t kind, std::uint8_t version);

struct ForeignHello {
  std::uint8_t version = 0;
  ShareToken token;
  AppVersion app;
  friend bool operator==(const ForeignHello&, const ForeignHello&) = default;
};
// Only the token and the app version of a Hello of another protocol version: the prefix,
// the 16-byte token and the three 16-bit version numbers.
inline constexpr std::size_t FOREIGN_HELLO_SIZE = PREFIX_SIZE + 16 + 6;
DatagramResult<ForeignHello> read_foreign_hello(ByteReader& r, std::uint8_t version);

// The longest prefix of whole UTF-8 characters that fits 32 bytes, NUL-padded.
NameField fill_name_field(std::string_view text);
// The bytes up to the first NUL (all 32 when there is none).
std::string_view name_field_text(const NameField& field);

// What the viewer's decoder can do: the largest picture per codec 1..3 and the format mask.
struct DecodeCaps {
  struct Limit {
    std::uint16_t max_width = 0;
    std::uint16_t max_height = 0;
  };
  std::array<Limit, 3> codecs{};  // index codec - 1
  std::uint16_t format_mask = 0;
};
struct DecodeCheck {
  bool unsupported = false;
  UnsupportedDetail detail{};
  friend bool operator==(const DecodeCheck&, const DecodeCheck&) = default;
};
DecodeCheck check_decode_caps(const DecodeCaps& caps, std::uint8_t codec, std::uint8_t chroma,
                              std::uint8_t bit_depth, std::uint16_t width, std::uint16_t height);

std::string fmt_app_version(const AppVersion& v);          // "1.2.3"
std::string fmt_reject_reason(RejectReason reason);        // "RejectReason(3)"
std::string fmt_unsupported_detail(UnsupportedDetail d);   // "UnsupportedDetail(1)"
std::string fmt_bye_reason(ByeReason reason);              // "ByeReason(1)"

}  // namespace glw
