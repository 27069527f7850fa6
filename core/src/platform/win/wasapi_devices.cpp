/*
 * Provides the WASAPI helpers for the default render endpoint. default_output_client goes from the
 * device enumerator to the endpoint's IAudioClient, and open_render_stream initializes that client
 * in shared, event-driven mode with the fixed stream_format. watch_default_device registers a
 * notifier on its own enumerator. Each Windows call's HRESULT or last error becomes a
 * WindowsError.
 */
#include "platform/win/wasapi_devices.hpp"

#include <new>

namespace glw::win {

WAVEFORMATEX stream_format() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = AUDIO_CHANNELS;
  f.nSamplesPerSec = AUDIO_SAMPLE_RATE;
  // nBlockAlign is one frame's bytes, and the average rate is that times the sample rate.
  f.nAvgBytesPerSec = AUDIO_SAMPLE_RATE * AUDIO_FRAME_BYTES;
  f.nBlockAlign = AUDIO_FRAME_BYTES;
  f.wBitsPerSample = 16;
  f.cbSize = 0;
  return f;
}

WindowsError hr_error(HRESULT hr) { return capture_windows_error(static_cast<std::int32_t>(hr)); }

WindowsError last_error() {
  const DWORD code = GetLastError();
  // A zero code becomes the empty error, not a Win32 error with code 0.
  return code == 0 ? empty_windows_error() : windows_error_from_win32(code);
}

WinResult<ComRef<IMMDeviceEnumerator>> device_enumerator() {
  ComRef<IMMDeviceEnumerator> enumerator;
  const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                      reinterpret_cast<void**>(enumerator.put()));
  if (FAILED(hr)) return std::unexpected(hr_error(hr));
  if (!enumerator) return std::unexpected(empty_windows_error());
  return enumerator;
}

WinResult<ComRef<IAudioClient>> default_output_client() {
  auto enumerator = device_enumerator();
  if (!enumerator) return std::unexpected(enumerator.error());
  ComRef<IMMDevice> device;
  HRESULT hr = (*enumerator)->GetDefaultAudioEndpoint(eRender, eConsole, device.put());
  if (FAILED(hr)) return std::unexpected(hr_error(hr));
  if (!device) return std::unexpected(empty_windows_error());
  ComRef<IAudioClient> client;
  hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(client.put()));
  if (FAILED(hr)) return std::unexpected(hr_error(hr));
  if (!client) return std::unexpected(empty_windows_error());
  return client;
}

WinResult<RenderStream> open_render_stream() {
  auto client = default_output_client();
  if (!client) return std::unexpected(client.error());
  const WAVEFORMATEX format = stream_format();
  // The conversion flags let the shared engine convert this fixed format to the device's mix
  // format. The event flag requires SetEventHandle before the stream is started.
  const DWORD flags = STREAMFLAGS_AUTOCONVERTPCM | STREAMFLAGS_SRC_DEFAULT_QUALITY | AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
  // The buffer is 20 ms. The periodicity must be 0 in shared mode.
  HRESULT hr = (*client)->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, STREAM_BUFFER_20_MS, 0, &format, nullptr);
  if (FAILED(hr)) return std::unexpected(hr_error(hr));
  const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return std::unexpected(last_error());
  hr = (*client)->SetEventHandle(event);
  ComRef<IAudioRenderClient> render;
  // Each later step runs only while hr is still a success, so a single check below closes the
  // event on any failure.
  if (SUCCEEDED(hr)) hr = (*client)->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(render.put()));
  if (SUCCEEDED(hr) && !render) hr = E_POINTER;
  UINT32 frames = 0;
  if (SUCCEEDED(hr)) hr = (*client)->GetBufferSize(&frames);
  if (FAILED(hr)) {
    CloseHandle(event);
    return std::unexpected(hr_error(hr));
  }
  // RenderStream takes over the event and closes it in its destructor.
  return RenderStream(std::move(*client), std::move(render), event, frames);
}

WinResult<std::unique_ptr<DefaultDeviceWatch>> watch_default_device() {
  auto enumerator = device_enumerator();
  if (!enumerator) return std::unexpected(enumerator.error());
  auto* notifier = new (std::nothrow) DefaultDeviceNotifier();
  if (notifier == nullptr) return std::unexpected(hr_error(E_OUTOFMEMORY));
  const HRESULT hr = (*enumerator)->RegisterEndpointNotificationCallback(notifier);
  if (FAILED(hr)) {
    // On failure the notifier is released, not deleted. On success DefaultDeviceWatch owns it and
    // unregisters it before releasing it.
    notifier->Release();
    return std::unexpected(hr_error(hr));
  }
  return std::make_unique<DefaultDeviceWatch>(std::move(*enumerator), notifier);
}

}  // namespace glw::win
