#pragma once
// The two COM objects of our own that WASAPI calls back: the default-output notifier and the
// completion handler of an asynchronous activation. Reference counts are atomic; both are made
// with one reference and free themselves at the last release.
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <cstdint>

namespace glw::win {

// Raises its flag when the default render device for the console role changes.
class DefaultDeviceNotifier final : public IMMNotificationClient {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(IMMNotificationClient))) {
      AddRef();
      *out = static_cast<IMMNotificationClient*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
    if (flow == eRender && role == eConsole) changed.store(1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

  std::atomic<std::uint8_t> changed{0};

 private:
  ~DefaultDeviceNotifier() = default;
  std::atomic<ULONG> refs_{1};
};

// Signals its event when an asynchronous activation completes. The last release closes it.
class ActivationCompletion final : public IActivateAudioInterfaceCompletionHandler, public IAgileObject {
 public:
  explicit ActivationCompletion(HANDLE event) : event_(event) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(IActivateAudioInterfaceCompletionHandler))) {
      AddRef();
      *out = static_cast<IActivateAudioInterfaceCompletionHandler*>(this);
      return S_OK;
    }
    if (IsEqualIID(riid, __uuidof(IAgileObject))) {
      AddRef();
      *out = static_cast<IAgileObject*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      CloseHandle(event_);
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE ActivateCompleted(IActivateAudioInterfaceAsyncOperation*) override {
    SetEvent(event_);
    return S_OK;
  }

 private:
  ~ActivationCompletion() = default;
  std::atomic<ULONG> refs_{1};
  HANDLE event_;
};

}  // namespace glw::win
