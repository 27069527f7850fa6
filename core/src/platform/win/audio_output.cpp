// WASAPI output: a shared-mode, event-driven render stream of 48 kHz 16-bit stereo PCM on the
// default console output (the engine converts to the mix format), and a notification client
// that notices a new default output.
#include <initguid.h>
#include <windows.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <avrt.h>

#include <atomic>
#include <cstring>

#include "platform/gpu_error.hpp"
#include "platform/audio_output.hpp"
#include "platform/win/com_ref.hpp"

#ifndef AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM
#define AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM 0x80000000
#endif
#ifndef AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY
#define AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY 0x08000000
#endif

namespace glw {
namespace {

using win::ComRef;

IoError hr_error(const char* call, HRESULT hr) {
  return IoError::other(std::string(call) + ": " + capture_windows_error(static_cast<std::int32_t>(hr)).text());
}

IoResult<ComRef<IMMDeviceEnumerator>> device_enumerator() {
  ComRef<IMMDeviceEnumerator> e;
  const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                      reinterpret_cast<void**>(e.put()));
  if (FAILED(hr)) return std::unexpected(hr_error("CoCreateInstance(MMDeviceEnumerator)", hr));
  return e;
}

class WasapiOutput final : public AudioOutput {
 public:
  ~WasapiOutput() override {
    if (client_) client_->Stop();
    if (event_ != nullptr) CloseHandle(event_);
  }

  IoResult<void> open() {
    auto enumerator = device_enumerator();
    if (!enumerator) return std::unexpected(enumerator.error());
    ComRef<IMMDevice> device;
    HRESULT hr = (*enumerator)->GetDefaultAudioEndpoint(eRender, eConsole, device.put());
    if (FAILED(hr)) return std::unexpected(hr_error("GetDefaultAudioEndpoint", hr));
    hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(client_.put()));
    if (FAILED(hr)) return std::unexpected(hr_error("IMMDevice::Activate", hr));
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 48000;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = 48000 * 4;
    const DWORD flags =
        AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
    hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, 200'000, 0, &format, nullptr);
    if (FAILED(hr)) return std::unexpected(hr_error("IAudioClient::Initialize", hr));
    event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event_ == nullptr) return std::unexpected(hr_error("CreateEventW", HRESULT_FROM_WIN32(GetLastError())));
    hr = client_->SetEventHandle(event_);
    if (FAILED(hr)) return std::unexpected(hr_error("IAudioClient::SetEventHandle", hr));
    UINT32 frames = 0;
    hr = client_->GetBufferSize(&frames);
    if (FAILED(hr)) return std::unexpected(hr_error("IAudioClient::GetBufferSize", hr));
    buffer_frames_ = frames;
    hr = client_->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(render_.put()));
    if (FAILED(hr)) return std::unexpected(hr_error("IAudioClient::GetService", hr));
    BYTE* data = nullptr;
    hr = render_->GetBuffer(frames, &data);
    if (FAILED(hr)) return std::unexpected(hr_error("IAudioRenderClient::GetBuffer", hr));
    std::memset(data, 0, std::size_t{frames} * 4);
    hr = render_->ReleaseBuffer(frames, 0);
    if (FAILED(hr)) return std::unexpected(hr_error("IAudioRenderClient::ReleaseBuffer", hr));
    hr = client_->Start();
    if (FAILED(hr)) return std::unexpected(hr_error("IAudioClient::Start", hr));
    return {};
  }

  std::uint32_t buffer_frames() const override { return buffer_frames_; }

  IoResult<std::uint32_t> writable_frames() override {
    UINT32 padding = 0;
    const HRESULT hr = client_->GetCurrentPadding(&padding);
    if (FAILED(hr)) return std::unexpected(hr_error("IAudioClient::GetCurrentPadding", hr));
    return padding >= buffer_frames_ ? 0 : buffer_frames_ - padding;
  }

  IoResult<void> write(std::span<const std::int16_t> samples) override {
    const auto frames = static_cast<UINT32>(samples.size() / 2);
    BYTE* data = nullptr;
    HRESULT hr = render_->GetBuffer(frames, &data);
    if (FAILED(hr)) return std::unexpected(hr_error("IAudioRenderClient::GetBuffer", hr));
    std::memcpy(data, samples.data(), std::size_t{frames} * 4);
    hr = render_->ReleaseBuffer(frames, 0);
    if (FAILED(hr)) return std::unexpected(hr_error("IAudioRenderClient::ReleaseBuffer", hr));
    return {};
  }

  bool wait(std::uint32_t timeout_ms) override { return WaitForSingleObject(event_, timeout_ms) == WAIT_OBJECT_0; }

 private:
  ComRef<IAudioClient> client_;
  ComRef<IAudioRenderClient> render_;
  HANDLE event_ = nullptr;
  std::uint32_t buffer_frames_ = 0;
};

// Told by the system (on its own thread) when the default output changes.
class DefaultChange final : public IMMNotificationClient {
 public:
  std::atomic<bool> changed{false};

  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
      *out = static_cast<IMMNotificationClient*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
    if (flow == eRender && role == eConsole) changed.store(true);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

 private:
  std::atomic<ULONG> refs_{1};
};

class WasapiWatcher final : public DefaultOutputWatcher {
 public:
  WasapiWatcher(ComRef<IMMDeviceEnumerator> enumerator, DefaultChange* client)
      : enumerator_(std::move(enumerator)), client_(client) {}
  ~WasapiWatcher() override {
    enumerator_->UnregisterEndpointNotificationCallback(client_);
    client_->Release();
  }
  bool take_changed() override { return client_->changed.exchange(false); }

 private:
  ComRef<IMMDeviceEnumerator> enumerator_;
  DefaultChange* client_;
};

thread_local HANDLE media_task = nullptr;
thread_local bool com_started = false;

}  // namespace

IoResult<std::unique_ptr<AudioOutput>> open_audio_output() {
  auto out = std::make_unique<WasapiOutput>();
  if (auto r = out->open(); !r) return std::unexpected(r.error());
  return std::unique_ptr<AudioOutput>(std::move(out));
}

IoResult<std::unique_ptr<DefaultOutputWatcher>> watch_default_output() {
  auto enumerator = device_enumerator();
  if (!enumerator) return std::unexpected(enumerator.error());
  auto* client = new DefaultChange();
  const HRESULT hr = (*enumerator)->RegisterEndpointNotificationCallback(client);
  if (FAILED(hr)) {
    client->Release();
    return std::unexpected(hr_error("RegisterEndpointNotificationCallback", hr));
  }
  return std::unique_ptr<DefaultOutputWatcher>(std::make_unique<WasapiWatcher>(std::move(*enumerator), client));
}

AudioThreadStart begin_audio_thread() {
  AudioThreadStart start{{}, std::nullopt};
  DWORD index = 0;
  media_task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &index);
  if (media_task == nullptr)
    start.media_task = hr_error("AvSetMmThreadCharacteristicsW", HRESULT_FROM_WIN32(GetLastError()));
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    start.com = std::unexpected(hr_error("CoInitializeEx", hr));
  } else {
    com_started = true;
  }
  return start;
}

void end_audio_thread() {
  if (com_started) CoUninitialize();
  com_started = false;
  if (media_task != nullptr) AvRevertMmThreadCharacteristics(media_task);
  media_task = nullptr;
}

}  // namespace glw
