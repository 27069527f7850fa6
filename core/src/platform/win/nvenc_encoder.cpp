/*
 * Supplies the Windows parts of the shared NVENC code: completion events backed by auto-reset
 * Win32 events, and thin functions that open a session on Direct3D 11 textures and forward encode
 * and bitrate calls to it.
 */
#include "platform/win/nvenc_encoder.hpp"

#include <windows.h>

#include "platform/detail/nvidia_loader.hpp"

namespace glw {

namespace {

class WindowsEvent : public nvenc::CompletionEvent {
 public:
  explicit WindowsEvent(HANDLE event) : event_(event) {}
  ~WindowsEvent() override {
    // Both null and INVALID_HANDLE_VALUE count as no handle to close.
    if (event_ != nullptr && event_ != INVALID_HANDLE_VALUE) CloseHandle(event_);
  }
  void* handle() const override { return event_; }
  // Only WAIT_OBJECT_0 counts as done; a time-out or a failed wait gives false. A successful wait
  // resets the event automatically.
  bool wait(std::uint32_t timeout_ms) override { return WaitForSingleObject(event_, timeout_ms) == WAIT_OBJECT_0; }

 private:
  HANDLE event_;
};

}  // namespace

std::expected<std::unique_ptr<nvenc::CompletionEvent>, GpuError> create_completion_event() {
  // Unnamed, auto-reset and initially unsignaled.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) {
    const DWORD code = GetLastError();
    // A zero code maps to empty_windows_error rather than to a success value.
    return std::unexpected(
        GpuError::windows_call("CreateEventW", code == 0 ? empty_windows_error() : windows_error_from_win32(code)));
  }
  return std::make_unique<WindowsEvent>(event);
}

std::expected<NvencEncoder, GpuError> open_nvenc_encoder(ID3D11Device* device,
                                                         std::vector<win::ComRef<ID3D11Texture2D>> inputs,
                                                         const nvenc::EncoderParams& params) {
  auto api = shared_nvenc_api();
  if (!api) return std::unexpected(std::move(api.error()));
  std::vector<void*> resources;
  resources.reserve(inputs.size());
  // The session gets raw pointers; the textures stay owned by inputs, which moves into the
  // returned encoder beside the session.
  for (const auto& texture : inputs) resources.push_back(texture.get());
  auto session = nvenc::NvencSession::open(**api, device, resources, params, create_completion_event);
  if (!session) return std::unexpected(std::move(session.error()));
  return NvencEncoder{std::move(inputs), std::move(*session)};
}

std::expected<nvenc::LockedBitstream, GpuError> encode_frame(NvencEncoder& encoder, std::size_t input, bool force_idr,
                                                      std::uint32_t timeout_ms) {
  return encoder.session->encode(input, force_idr, timeout_ms);
}

std::expected<void, GpuError> set_encoder_bitrate(NvencEncoder& encoder, std::uint32_t kbps) {
  return encoder.session->set_bitrate(kbps);
}

}  // namespace glw
