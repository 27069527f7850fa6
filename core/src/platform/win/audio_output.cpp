// WASAPI output: the shared-mode, event-driven render stream of 48 kHz 16-bit stereo PCM on the
// default console output (the engine converts to the mix format), primed with silence and
// started, and the default-output watcher that sound capture uses too.
#include <windows.h>
#include <avrt.h>
#include <objbase.h>

#include <cstring>
#include <optional>

#include "platform/audio_output.hpp"
#include "platform/gpu_error.hpp"
#include "platform/win/wasapi_devices.hpp"

namespace glw {
namespace {

// Prefixes the failing call's name to the Windows error text.
IoError output_error(const char* call, const WindowsError& error) { return IoError::other(std::string(call) + ": " + error.text()); }
IoError output_error(const char* call, HRESULT hr) { return output_error(call, win::hr_error(hr)); }

// Owns the render stream; the destructor stops the engine only when start succeeded.
class WasapiOutput final : public AudioOutput {
 public:
  explicit WasapiOutput(win::RenderStream stream) : stream_(std::move(stream)) {}
  ~WasapiOutput() override {
    if (started_) stream_.client()->Stop();
  }

  // A buffer of silence first, as the device would start, then the stream runs.
  IoResult<void> start() {
    // Fills the whole buffer with silence before Start, so the engine has something to play while
    // the first real samples are written.
    const std::uint32_t frames = stream_.buffer_frames();
    BYTE* data = nullptr;
    HRESULT hr = stream_.render()->GetBuffer(frames, &data);
    if (FAILED(hr)) return std::unexpected(output_error("IAudioRenderClient::GetBuffer", hr));
    std::memset(data, 0, std::size_t{frames} * AUDIO_FRAME_BYTES);
    hr = stream_.render()->ReleaseBuffer(frames, 0);
    if (FAILED(hr)) return std::unexpected(output_error("IAudioRenderClient::ReleaseBuffer", hr));
    hr = stream_.client()->Start();
    if (FAILED(hr)) return std::unexpected(output_error("IAudioClient::Start", hr));
    started_ = true;
    return {};
  }

  std::uint32_t buffer_frames() const override { return stream_.buffer_frames(); }

  IoResult<std::uint32_t> writable_frames() override {
    UINT32 padding = 0;
    const HRESULT hr = stream_.client()->GetCurrentPadding(&padding);
    if (FAILED(hr)) return std::unexpected(output_error("IAudioClient::GetCurrentPadding", hr));
    // Free space is buffer minus queued frames, never below zero: a 960-frame buffer with 400
    // pending leaves 560.
    return padding >= stream_.buffer_frames() ? 0 : stream_.buffer_frames() - padding;
  }

  IoResult<void> write(std::span<const std::int16_t> samples) override {
    // Whole frames only; GetBuffer fails when frames exceed the free space, so callers write at
    // most writable_frames.
    const auto frames = static_cast<UINT32>(samples.size() / AUDIO_CHANNELS);
    BYTE* data = nullptr;
    HRESULT hr = stream_.render()->GetBuffer(frames, &data);
    if (FAILED(hr)) return std::unexpected(output_error("IAudioRenderClient::GetBuffer", hr));
    // Copies frames times AUDIO_FRAME_BYTES; samples beyond the last whole frame are dropped.
    std::memcpy(data, samples.data(), std::size_t{frames} * AUDIO_FRAME_BYTES);
    hr = stream_.render()->ReleaseBuffer(frames, 0);
    if (FAILED(hr)) return std::unexpected(output_error("IAudioRenderClient::ReleaseBuffer", hr));
    return {};
  }

  // False on timeout and on a failed wait alike.
  bool wait(std::uint32_t timeout_ms) override { return WaitForSingleObject(stream_.event(), timeout_ms) == WAIT_OBJECT_0; }

 private:
  win::RenderStream stream_;
  bool started_ = false;
};

// Per thread, so end_audio_thread undoes exactly what begin_audio_thread set on the same thread.
thread_local HANDLE media_task = nullptr;
thread_local bool com_started = false;

}  // namespace

// WASAPI answers from within the process: nothing to give up on a stop.
IoResult<std::unique_ptr<AudioOutput>> open_audio_output(const StopCheck&) {
  auto stream = win::open_render_stream();
  if (!stream) return std::unexpected(output_error("opening the render stream", stream.error()));
  auto out = std::make_unique<WasapiOutput>(std::move(*stream));
  // If start fails the output is destroyed unstarted, so its destructor calls no Stop.
  if (auto r = out->start(); !r) return std::unexpected(r.error());
  return std::unique_ptr<AudioOutput>(std::move(out));
}

IoResult<std::unique_ptr<DefaultOutputWatcher>> watch_default_output(const StopCheck&) {
  // Uses win::watch_default_device, as capture does.
  auto watch = win::watch_default_device();
  if (!watch) return std::unexpected(output_error("watching the default output", watch.error()));
  return std::unique_ptr<DefaultOutputWatcher>(std::move(*watch));
}

// A failed MMCSS join is recorded but does not prevent COM initialization; the caller gets both
// outcomes.
AudioThreadStart begin_audio_thread() {
  AudioThreadStart start{{}, std::nullopt};
  DWORD index = 0;
  media_task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &index);
  if (media_task == nullptr) start.media_task = output_error("AvSetMmThreadCharacteristicsW", win::last_error());
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    start.com = std::unexpected(output_error("CoInitializeEx", hr));
  } else {
    com_started = true;
  }
  return start;
}

// Resets both, so calling it twice does nothing further.
void end_audio_thread() {
  if (com_started) CoUninitialize();
  com_started = false;
  if (media_task != nullptr) AvRevertMmThreadCharacteristics(media_task);
  media_task = nullptr;
}

}  // namespace glw
