#pragma once
// The WASAPI pieces that sound capture and sound output share: the one stream format, the
// default render endpoint's audio client, the shared-mode render stream and the watcher of the
// default output. Errors carry the failing call's HRESULT with its captured error information.
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "platform/audio_capture.hpp"
#include "platform/audio_output.hpp"
#include "platform/win/audio_com.hpp"
#include "platform/win/com_ref.hpp"

namespace glw::win {

inline constexpr REFERENCE_TIME STREAM_BUFFER_20_MS = 200'000;  // 100-ns units
// Not in mingw-w64's headers.
inline constexpr DWORD STREAMFLAGS_AUTOCONVERTPCM = 0x80000000;
inline constexpr DWORD STREAMFLAGS_SRC_DEFAULT_QUALITY = 0x08000000;

// 48 kHz, 16-bit, stereo PCM without an extension: every stream's format.
WAVEFORMATEX stream_format();

WindowsError hr_error(HRESULT hr);
// GetLastError as a Windows error (the empty error when it is 0).
WindowsError last_error();

WinResult<ComRef<IMMDeviceEnumerator>> device_enumerator();
// The IAudioClient of the default render endpoint (console role).
WinResult<ComRef<IAudioClient>> default_output_client();

// A shared-mode, event-driven render stream on the default output; not started. The event is
// closed with the stream.
class RenderStream {
 public:
  RenderStream(ComRef<IAudioClient> client, ComRef<IAudioRenderClient> render, HANDLE event, std::uint32_t frames)
      : client_(std::move(client)), render_(std::move(render)), event_(event), buffer_frames_(frames) {}
  RenderStream(RenderStream&& other) noexcept
      : client_(std::move(other.client_)), render_(std::move(other.render_)),
        event_(std::exchange(other.event_, nullptr)), buffer_frames_(other.buffer_frames_) {}
  RenderStream& operator=(RenderStream&&) = delete;
  ~RenderStream() {
    render_.reset();
    client_.reset();
    if (event_ != nullptr) CloseHandle(event_);
  }

  IAudioClient* client() const { return client_.get(); }
  IAudioRenderClient* render() const { return render_.get(); }
  HANDLE event() const { return event_; }
  std::uint32_t buffer_frames() const { return buffer_frames_; }

 private:
  ComRef<IAudioClient> client_;
  ComRef<IAudioRenderClient> render_;
  HANDLE event_;
  std::uint32_t buffer_frames_;
};

WinResult<RenderStream> open_render_stream();

// The one watcher of the default output (console role) that both the sound capture and the
// viewer's sound output use: the notifier raises its flag on a system thread, the owner reads and
// clears it. The notifier is unregistered before the enumerator and it are released.
class DefaultDeviceWatch final : public DefaultDeviceWatcher, public DefaultOutputWatcher {
 public:
  DefaultDeviceWatch(ComRef<IMMDeviceEnumerator> enumerator, DefaultDeviceNotifier* notifier)
      : enumerator_(std::move(enumerator)), notifier_(notifier) {}
  DefaultDeviceWatch(const DefaultDeviceWatch&) = delete;
  DefaultDeviceWatch& operator=(const DefaultDeviceWatch&) = delete;
  ~DefaultDeviceWatch() override {
    enumerator_->UnregisterEndpointNotificationCallback(notifier_);
    notifier_->Release();
  }
  bool take_changed() override { return notifier_->changed.exchange(0) != 0; }

 private:
  ComRef<IMMDeviceEnumerator> enumerator_;
  DefaultDeviceNotifier* notifier_;
};

WinResult<std::unique_ptr<DefaultDeviceWatch>> watch_default_device();

}  // namespace glw::win
