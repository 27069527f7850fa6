#pragma once
// Sound output behind the audio seam: a shared-mode stream of 48 kHz, 16-bit, stereo PCM on the
// default output (WASAPI on Windows, PulseAudio on Linux) that is fed when its event fires, and
// a watcher of default-output changes.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/io_error.hpp"
#include "platform/stop_check.hpp"

namespace glw {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // The device buffer, in frames.
  virtual std::uint32_t buffer_frames() const = 0;
  // Frames the device takes now (buffer minus what it still holds).
  virtual IoResult<std::uint32_t> writable_frames() = 0;
  // Interleaved left/right samples, whole frames.
  virtual IoResult<void> write(std::span<const std::int16_t> samples) = 0;
  // Waits up to `timeout_ms` for the device to want data; true when it does.
  virtual bool wait(std::uint32_t timeout_ms) = 0;
};

// Opens the default output, fills its buffer with silence and starts it. A wait for a sound
// server gives up when `stopping` says so.
IoResult<std::unique_ptr<AudioOutput>> open_audio_output(const StopCheck& stopping = {});

class DefaultOutputWatcher {
 public:
  virtual ~DefaultOutputWatcher() = default;
  // Reads and clears: the default output changed since the last call.
  virtual bool take_changed() = 0;
};

IoResult<std::unique_ptr<DefaultOutputWatcher>> watch_default_output(const StopCheck& stopping = {});

// The audio thread's set-up and tear-down: the "Pro Audio" media task and COM on Windows.
struct AudioThreadStart {
  IoResult<void> com;                   // an error ends the thread
  std::optional<IoError> media_task;    // a refusal is only a warning
};
AudioThreadStart begin_audio_thread();
void end_audio_thread();

}  // namespace glw
