#pragma once
// Sound capture behind the audio seam: loopback of what the computer plays (WASAPI on Windows,
// the default sink's monitor on PulseAudio), optionally leaving one program's process tree out,
// and a watcher that notices when the default output changes. Every stream uses one format:
// 48 kHz, 16-bit signed little-endian, stereo, interleaved (4 bytes a frame).
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/gpu_error.hpp"
#include "platform/stop_check.hpp"

namespace glw {

inline constexpr std::uint32_t AUDIO_SAMPLE_RATE = 48'000;
inline constexpr std::uint32_t AUDIO_CHANNELS = 2;
inline constexpr std::uint32_t AUDIO_FRAME_BYTES = 4;

template <class T>
using WinResult = std::expected<T, WindowsError>;

struct CaptureMode {
  enum class Kind { DefaultOutput, ExcludeProcessTree };
  Kind kind = Kind::DefaultOutput;
  std::uint32_t pid = 0;  // ExcludeProcessTree: the root of the tree left out

  static CaptureMode default_output() { return {}; }
  static CaptureMode exclude_process_tree(std::uint32_t root) { return {Kind::ExcludeProcessTree, root}; }
};

// Receives each captured buffer during a drain; the bytes live only for the call.
class CaptureSink {
 public:
  // `timestamp_us`: capture time of the first frame on the now_us() clock; `silent`: treat the
  // bytes as zeros.
  virtual void captured(std::span<const std::uint8_t> bytes, std::uint64_t timestamp_us, bool silent) = 0;

 protected:
  ~CaptureSink() = default;
};

// An opened capture stream; released by destroying it.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  virtual WinResult<void> start() = 0;
  // Waits up to `timeout` for captured sound: true when some is ready. An error means the
  // stream is lost (device gone, server gone).
  virtual WinResult<bool> wait(std::chrono::milliseconds timeout) = 0;
  // Hands every pending buffer to the sink.
  virtual WinResult<void> drain(CaptureSink& sink) = 0;
  virtual void stop() = 0;
};

// Raised when the default output device (console role) changes.
class DefaultDeviceWatcher {
 public:
  virtual ~DefaultDeviceWatcher() = default;
  // Reads and clears the changed flag in one step.
  virtual bool take_changed() = 0;
};

// What the capture thread asks of the system; tests give fakes.
class AudioCapturePlatform {
 public:
  virtual ~AudioCapturePlatform() = default;
  // The "Pro Audio" scheduling task for the calling thread (MMCSS).
  virtual WinResult<void> join_pro_audio_task() = 0;
  // COM for the calling thread, multithreaded apartment (nothing to do on Linux).
  virtual WinResult<void> init_com() = 0;
  virtual WinResult<std::unique_ptr<DefaultDeviceWatcher>> watch_default_device() = 0;
  // The root process id of the program with this executable file name, or nothing.
  virtual std::optional<std::uint32_t> find_process_root(std::string_view exe_name) = 0;
  // Opened, not started.
  virtual WinResult<std::unique_ptr<CaptureStream>> open_capture_stream(CaptureMode mode) = 0;
  // Undoes init_com and join_pro_audio_task (each only if it succeeded).
  virtual void leave_thread() = 0;
};

// The backend for this system. Its waits for a sound server give up when `stopping` says so.
std::unique_ptr<AudioCapturePlatform> system_audio_capture(StopCheck stopping = {});

// Whether this system's capture can leave a program out (ExcludeProcessTree); PulseAudio
// records the whole mix and cannot.
bool audio_capture_leaves_programs_out();

}  // namespace glw
