// Sound capture on WASAPI: shared-mode loopback of the default render endpoint, or process
// loopback of everything except one process tree (activated asynchronously), and the "Pro Audio"
// MMCSS task. The default-output watcher is the one the viewer's sound output uses too.
#include <windows.h>
#include <avrt.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <objbase.h>

#include <atomic>
#include <new>

#include "platform/audio_capture.hpp"
#include "platform/processes.hpp"
#include "platform/win/audio_com.hpp"
#include "platform/win/com_ref.hpp"
#include "platform/win/wasapi_devices.hpp"

namespace glw {
namespace {

using win::ActivationCompletion;
using win::ComRef;
using win::default_output_client;
using win::hr_error;
using win::last_error;
using win::stream_format;

// Upper bound on waiting for the activation callback; past it the call fails with a timeout error.
constexpr DWORD ACTIVATION_WAIT_MS = 5000;
constexpr std::int32_t HRESULT_TIMEOUT = static_cast<std::int32_t>(0x800705B4);  // ERROR_TIMEOUT

// AUDIOCLIENT_ACTIVATION_PARAMS for process loopback (audioclientactivationparams.h).
struct ProcessLoopbackActivation {
  std::uint32_t activation_type;  // 1: AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK
  std::uint32_t target_process_id;
  std::uint32_t loopback_mode;    // 1: PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE
};
// Three 32-bit fields with no padding, so the blob size handed to the activation matches the
// structure.
static_assert(sizeof(ProcessLoopbackActivation) == 12);
constexpr std::uint32_t ACTIVATION_TYPE_PROCESS_LOOPBACK = 1;
constexpr std::uint32_t LOOPBACK_MODE_EXCLUDE_TREE = 1;
// Virtual device path that process-loopback activation is asked for.
constexpr const wchar_t* PROCESS_LOOPBACK_DEVICE = L"VAD\\Process_Loopback";

using ActivateFn = HRESULT(WINAPI*)(LPCWSTR, REFIID, PROPVARIANT*, IActivateAudioInterfaceCompletionHandler*,
                                    IActivateAudioInterfaceAsyncOperation**);

// Looked up at run time: a system without it (or Wine) still runs everything else.
ActivateFn activate_async() {
  // Resolved on the first call only; later calls reuse it, and a missing library or export yields
  // null each time.
  static const ActivateFn fn = [] {
    HMODULE module = LoadLibraryExW(L"mmdevapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module == nullptr ? nullptr
                             : reinterpret_cast<ActivateFn>(
                                   reinterpret_cast<void*>(GetProcAddress(module, "ActivateAudioInterfaceAsync")));
  }();
  return fn;
}

// Activates a loopback client for all sound except the process tree of pid: the request is
// started, the completion event awaited, then the activated object queried for IAudioClient.
WinResult<ComRef<IAudioClient>> process_loopback_client(std::uint32_t pid) {
  const ActivateFn activate = activate_async();
  if (activate == nullptr) return std::unexpected(windows_error_from_win32(ERROR_PROC_NOT_FOUND));
  ProcessLoopbackActivation params{ACTIVATION_TYPE_PROCESS_LOOPBACK, pid, LOOPBACK_MODE_EXCLUDE_TREE};
  // The blob points at params on this stack frame, which lives through the activate call.
  PROPVARIANT blob{};
  blob.vt = VT_BLOB;
  blob.blob.cbSize = sizeof params;
  blob.blob.pBlobData = reinterpret_cast<BYTE*>(&params);

  // Auto-reset and unsignaled; the completion handler owns and closes it.
  const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return std::unexpected(last_error());
  // Both references are dropped on every path; a completion that comes after a time-out finds
  // the handler alive through the operation's own reference.
  ComRef<ActivationCompletion> handler(new (std::nothrow) ActivationCompletion(event));
  if (!handler) {
    CloseHandle(event);
    return std::unexpected(hr_error(E_OUTOFMEMORY));
  }
  ComRef<IActivateAudioInterfaceAsyncOperation> operation;
  HRESULT hr = activate(PROCESS_LOOPBACK_DEVICE, __uuidof(IAudioClient), &blob, handler.get(), operation.put());
  if (FAILED(hr)) return std::unexpected(hr_error(hr));
  if (!operation) return std::unexpected(empty_windows_error());
  // Any result other than a signal, including a failed wait, is reported as a timeout.
  if (WaitForSingleObject(event, ACTIVATION_WAIT_MS) != WAIT_OBJECT_0)
    return std::unexpected(WindowsError{HRESULT_TIMEOUT, {}});

  // Both the call's own result and the activation result must succeed; E_FAIL stands until the
  // call fills it.
  HRESULT result = E_FAIL;
  ComRef<IUnknown> activated;
  hr = operation->GetActivateResult(&result, activated.put());
  if (FAILED(hr)) return std::unexpected(hr_error(hr));
  if (FAILED(result)) return std::unexpected(hr_error(result));
  if (!activated) return std::unexpected(hr_error(E_POINTER));
  ComRef<IAudioClient> client;
  hr = activated->QueryInterface(__uuidof(IAudioClient), reinterpret_cast<void**>(client.put()));
  if (FAILED(hr)) return std::unexpected(hr_error(hr));
  if (!client) return std::unexpected(hr_error(E_POINTER));
  return client;
}

// Owns the initialized client, its capture service and the event the engine signals when data is
// ready; the event is closed by stop.
class WasapiCapture final : public CaptureStream {
 public:
  WasapiCapture(ComRef<IAudioClient> client, ComRef<IAudioCaptureClient> capture, HANDLE event)
      : client_(std::move(client)), capture_(std::move(capture)), event_(event) {}
  // stop resets the client, so a stream already stopped does nothing more here.
  ~WasapiCapture() override { stop(); }

  WinResult<void> start() override {
    const HRESULT hr = client_->Start();
    if (FAILED(hr)) return std::unexpected(hr_error(hr));
    return {};
  }

  // The timeout is cast to DWORD; true on a signal, false on timeout, an error otherwise.
  WinResult<bool> wait(std::chrono::milliseconds timeout) override {
    const DWORD rc = WaitForSingleObject(event_, static_cast<DWORD>(timeout.count()));
    if (rc == WAIT_OBJECT_0) return true;
    if (rc == WAIT_TIMEOUT) return false;
    return std::unexpected(last_error());
  }

  // Hands every ready packet to the sink until the next packet size is zero; each GetBuffer is
  // matched by a ReleaseBuffer of the same frame count before the next is read.
  WinResult<void> drain(CaptureSink& sink) override {
    UINT32 packet = 0;
    HRESULT hr = capture_->GetNextPacketSize(&packet);
    while (SUCCEEDED(hr) && packet != 0) {
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      UINT64 qpc_position = 0;
      hr = capture_->GetBuffer(&data, &frames, &flags, nullptr, &qpc_position);
      if (FAILED(hr)) break;
      // The QPC position is in 100-nanosecond units, so dividing by 10 gives microseconds, e.g.
      // 123456780 becomes 12345678; bytes are frames times AUDIO_FRAME_BYTES, and the silent flag
      // lets the sink ignore the contents.
      if (frames != 0 && data != nullptr)
        sink.captured({data, static_cast<std::size_t>(frames) * AUDIO_FRAME_BYTES}, qpc_position / 10,
                      (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0);
      hr = capture_->ReleaseBuffer(frames);
      if (FAILED(hr)) break;
      hr = capture_->GetNextPacketSize(&packet);
    }
    if (FAILED(hr)) return std::unexpected(hr_error(hr));
    return {};
  }

  // Stops the engine before releasing the services and closing the event.
  void stop() override {
    if (!client_) return;
    client_->Stop();
    capture_.reset();
    client_.reset();
    CloseHandle(event_);
  }

 private:
  ComRef<IAudioClient> client_;
  ComRef<IAudioCaptureClient> capture_;
  HANDLE event_;
};

// Thread setup and stream opening for capture; task_ and com_ record what this thread joined so
// leave_thread undoes only that.
class WasapiPlatform final : public AudioCapturePlatform {
 public:
  // Joins this thread to the MMCSS task; the handle is kept for leave_thread.
  WinResult<void> join_pro_audio_task() override {
    DWORD index = 0;
    task_ = AvSetMmThreadCharacteristicsW(L"Pro Audio", &index);
    if (task_ == nullptr) return std::unexpected(last_error());
    return {};
  }

  WinResult<void> init_com() override {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return std::unexpected(hr_error(hr));
    com_ = true;
    return {};
  }

  WinResult<std::unique_ptr<DefaultDeviceWatcher>> watch_default_device() override {
    auto watch = win::watch_default_device();
    if (!watch) return std::unexpected(watch.error());
    return std::unique_ptr<DefaultDeviceWatcher>(std::move(*watch));
  }

  std::optional<std::uint32_t> find_process_root(std::string_view exe_name) override {
    const auto processes = list_processes();
    // A failure to list processes gives nullopt.
    if (!processes) return std::nullopt;
    return glw::find_process_root(*processes, exe_name);
  }

  WinResult<std::unique_ptr<CaptureStream>> open_capture_stream(CaptureMode mode) override {
    // Excluding a process tree uses process loopback; any other mode captures the default output
    // endpoint, with the engine converting to stream_format.
    const bool exclude = mode.kind == CaptureMode::Kind::ExcludeProcessTree;
    auto client = exclude ? process_loopback_client(mode.pid) : default_output_client();
    if (!client) return std::unexpected(client.error());
    // The process-loopback client is initialized without the automatic format conversion flags.
    const DWORD flags = exclude ? AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK
                                : win::STREAMFLAGS_AUTOCONVERTPCM | win::STREAMFLAGS_SRC_DEFAULT_QUALITY |
                                      AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
    const WAVEFORMATEX format = stream_format();
    HRESULT hr = (*client)->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, win::STREAM_BUFFER_20_MS, 0, &format, nullptr);
    if (FAILED(hr)) return std::unexpected(hr_error(hr));
    // SetEventHandle comes after Initialize; the event is closed on failure and owned by the
    // stream on success.
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) return std::unexpected(last_error());
    hr = (*client)->SetEventHandle(event);
    ComRef<IAudioCaptureClient> capture;
    if (SUCCEEDED(hr))
      hr = (*client)->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(capture.put()));
    if (SUCCEEDED(hr) && !capture) hr = E_POINTER;
    if (FAILED(hr)) {
      CloseHandle(event);
      return std::unexpected(hr_error(hr));
    }
    return std::unique_ptr<CaptureStream>(new WasapiCapture(std::move(*client), std::move(capture), event));
  }

  // Clears both records, so a second call does nothing.
  void leave_thread() override {
    if (com_) CoUninitialize();
    com_ = false;
    if (task_ != nullptr) AvRevertMmThreadCharacteristics(task_);
    task_ = nullptr;
  }

 private:
  HANDLE task_ = nullptr;
  bool com_ = false;
};

}  // namespace

// WASAPI answers from within the process: nothing to give up on a stop.
std::unique_ptr<AudioCapturePlatform> system_audio_capture(StopCheck) { return std::make_unique<WasapiPlatform>(); }

bool audio_capture_leaves_programs_out() { return true; }

}  // namespace glw
