#pragma once
// The host's NVENC HEVC encoder on its Direct3D 11 device: the session of nvenc_session.hpp
// with the input textures it holds and a Windows event as its completion event.
#include <d3d11.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "platform/gpu_error.hpp"
#include "platform/detail/nvenc_session.hpp"
#include "platform/win/com_ref.hpp"

namespace glw {

struct NvencEncoder {
  NvencEncoder() = default;
  NvencEncoder(std::vector<win::ComRef<ID3D11Texture2D>> textures, std::unique_ptr<nvenc::NvencSession> opened)
      : inputs(std::move(textures)), session(std::move(opened)) {}
  NvencEncoder(NvencEncoder&&) noexcept = default;
  // The old session ends before its textures are released.
  NvencEncoder& operator=(NvencEncoder&& other) noexcept {
    session.reset();
    inputs = std::move(other.inputs);
    session = std::move(other.session);
    return *this;
  }
  ~NvencEncoder() { session.reset(); }

  std::vector<win::ComRef<ID3D11Texture2D>> inputs;
  std::unique_ptr<nvenc::NvencSession> session;
};

// Opens a session on `device` for `inputs` (the references move in; on failure they are
// released).
std::expected<NvencEncoder, GpuError> open_nvenc_encoder(ID3D11Device* device,
                                                         std::vector<win::ComRef<ID3D11Texture2D>> inputs,
                                                         const nvenc::EncoderParams& params);
std::expected<nvenc::LockedBitstream, GpuError> encode_frame(NvencEncoder& encoder, std::size_t input, bool force_idr,
                                                      std::uint32_t timeout_ms);
std::expected<void, GpuError> set_encoder_bitrate(NvencEncoder& encoder, std::uint32_t kbps);

// An auto-reset, unsignalled, unnamed event.
std::expected<std::unique_ptr<nvenc::CompletionEvent>, GpuError> create_completion_event();

}  // namespace glw
