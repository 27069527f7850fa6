#pragma once
// The "audio_capture" thread: records what the computer plays (optionally without one program),
// cuts it into 5 ms packets for the sender, follows changes of the default output, reopens after
// errors and retries once a second while nothing can be captured (each attempt a second after
// the one before started, at once after one that took longer).
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/ring.hpp"
#include "host/audio_packet.hpp"
#include "platform/audio_capture.hpp"
#include "platform/clock.hpp"

namespace glw {

inline constexpr std::chrono::milliseconds AUDIO_WAIT{100};
inline constexpr std::uint64_t AUDIO_RETRY_US = 1'000'000;

// What the capture reports for the settings window.
struct AudioCaptureStatus {
  enum class Kind { All, AllExcept, NotRunning, NoDevice };
  Kind kind = Kind::All;
  std::string program;  // AllExcept, NotRunning
  friend bool operator==(const AudioCaptureStatus&, const AudioCaptureStatus&) = default;
};

// The error that ends the thread ("COM") or that a failed opening logs ("opening loopback",
// "starting capture").
struct AudioCaptureError {
  std::string step;
  WindowsError error;
  std::string text() const;  // "audio, {step}: {error}"
};

struct AudioCaptureContext {
  const std::atomic<std::uint8_t>* stop = nullptr;
  Clock* clock = &system_clock();
  RingProducer<AudioPacket>* ring = nullptr;
  std::function<void()> unpark_sender;
  std::function<void(const AudioCaptureStatus&)> set_status;
};

// Runs until the stop flag is seen. `exclude`: the executable file name of a program whose
// process tree is left out of the capture.
std::expected<void, AudioCaptureError> run_audio_capture(const std::optional<std::string>& exclude,
                                                         AudioCapturePlatform& platform, AudioCaptureContext& io);

}  // namespace glw
