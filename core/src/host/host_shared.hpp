#pragma once
// What the threads of one share hold in common without a ring: the stop flag, the trace table,
// the HostState, the capture information behind a mutex and a few lone atomic values (bitrates,
// the IDR request, the packed last-IDR and first-frame words, the bytes-sent counter).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "app/trace.hpp"
#include "host/host_state.hpp"

namespace glw {

inline constexpr std::size_t MAX_VIEWERS = 8;
inline constexpr std::uint32_t FRAME_CAP_BYTES = 2'097'152;
inline constexpr std::uint8_t MAX_FEC_PERCENT = 50;

struct CaptureInfo {
  std::uint32_t present = 0;
  std::uint32_t fps = 0;
  std::uint32_t frame_cap = FRAME_CAP_BYTES;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t max_width = 0;
  std::uint16_t max_height = 0;
  std::uint8_t generation = 0;
  friend bool operator==(const CaptureInfo&, const CaptureInfo&) = default;
};

// Last IDR: bit 63 valid, bits 31..62 the frame, bits 0..30 milliseconds modulo 2^31.
std::uint64_t pack_last_idr(std::uint32_t frame, std::uint64_t now_us);
struct LastIdr {
  std::uint32_t frame = 0;
  std::uint32_t millis = 0;  // modulo 2^31
  friend bool operator==(const LastIdr&, const LastIdr&) = default;
};
std::optional<LastIdr> unpack_last_idr(std::uint64_t word);

// First frame of a viewer's epoch: bit 63 valid, bits 32..39 the epoch, bits 0..31 the frame.
std::uint64_t pack_first_frame(std::uint8_t epoch, std::uint32_t frame);
struct FirstFrame {
  std::uint8_t epoch = 0;
  std::uint32_t frame = 0;
  friend bool operator==(const FirstFrame&, const FirstFrame&) = default;
};
std::optional<FirstFrame> unpack_first_frame(std::uint64_t word);

struct HostShared {
  HostShared(std::atomic<std::uint8_t>& stop_flag, std::shared_ptr<HostState> host_state, std::uint8_t fec)
      : stop(stop_flag), state(std::move(host_state)), fec_percent(fec > MAX_FEC_PERCENT ? MAX_FEC_PERCENT : fec) {}

  std::shared_ptr<TraceTable> trace = std::make_shared<TraceTable>();
  std::atomic<std::uint8_t>& stop;
  std::shared_ptr<HostState> state;
  std::atomic<std::uint64_t> last_idr{0};
  std::array<std::atomic<std::uint64_t>, MAX_VIEWERS> first_frame{};
  std::atomic<std::uint64_t> bytes_sent{0};
  std::atomic<std::uint32_t> base_kbps{0};
  std::atomic<std::uint32_t> target_kbps{0};
  std::atomic<std::uint32_t> encoder_kbps{0};
  std::atomic<bool> idr_request{false};
  std::atomic<bool> recreating{false};
  const std::uint8_t fec_percent;

  bool stopping() const { return stop.load(std::memory_order_relaxed) != 0; }
  void raise_stop() { stop.store(1, std::memory_order_relaxed); }

  void publish_capture_info(CaptureInfo info);
  CaptureInfo capture_info() const;
  // Taken with an exchange, so a request raised in between is never lost.
  bool take_idr_request() { return idr_request.exchange(false, std::memory_order_relaxed); }

 private:
  mutable std::mutex capture_mutex_;
  CaptureInfo capture_{};
};

}  // namespace glw
