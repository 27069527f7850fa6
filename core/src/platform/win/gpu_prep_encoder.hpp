#pragma once
// NVENC fed by the prep pass on the capture's GPU: each picture is drawn from the desktop copy,
// with the pointer, straight into the Y and UV planes of one of the encoder's NV12 input
// textures, and that texture is encoded. Nothing is read back to memory.
#include <d3d11.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "platform/video_encoder.hpp"
#include "platform/win/com_ref.hpp"
#include "platform/win/d3d_device.hpp"
#include "platform/win/desktop_duplication.hpp"
#include "platform/win/prep_pass.hpp"

namespace glw::win {

// Where the prep pass draws one encoder input: render target views of its Y plane (R8) and
// its UV plane (R8G8).
struct PrepTargets {
  ComRef<ID3D11RenderTargetView> luma;
  ComRef<ID3D11RenderTargetView> chroma;
};

// `count` NV12 textures of the encode size that the prep pass renders into and NVENC reads.
std::expected<std::vector<ComRef<ID3D11Texture2D>>, DeviceError> create_encoder_inputs(const D3dDevice& device,
                                                                                     std::uint32_t width,
                                                                                     std::uint32_t height,
                                                                                     std::uint32_t count);

// The Y (R8) and UV (R8G8) plane targets of each NV12 input.
std::expected<std::vector<PrepTargets>, DeviceError> create_plane_targets(
    const D3dDevice& device, const std::vector<ComRef<ID3D11Texture2D>>& inputs);

// The encoder over `inner` (which encodes the textures behind `targets`, in the same order):
// prepare_input() runs `pass` from the desktop copy into the input's targets. The desktop copy
// belongs to the capture and is read afresh for every picture (it is remade when the desktop's
// size or format changes).
std::unique_ptr<VideoEncoder> make_gpu_prep_encoder(GpuPrepPass pass, std::vector<PrepTargets> targets,
                                                    std::shared_ptr<const DesktopCopy> desktop,
                                                    std::unique_ptr<VideoEncoder> inner);

// The capture's encoder: NV12 inputs of the params' size, their plane targets, the prep pass
// for a desktop of `desktop_width` x `desktop_height` turned by `rotation` quarter turns, then
// the NVENC session on those inputs. Direct3D failures come back as the device error.
std::expected<std::unique_ptr<VideoEncoder>, GpuError> open_gpu_prep_encoder(
    const D3dDevice& device, std::shared_ptr<const DesktopCopy> desktop, std::uint32_t desktop_width,
    std::uint32_t desktop_height, std::uint8_t rotation, const EncoderParams& params, std::uint32_t input_count);

}  // namespace glw::win
