#pragma once
// Fills a Direct3D plane slot with one colour, as the decoder's CUDA copy would, through the
// device's own immediate context.
#include <d3d11.h>

#include <cstdint>
#include <vector>

#include "platform/win/com_ref.hpp"
#include "platform/win/d3d_plane_slot.hpp"

namespace glw::test {

inline void fill_plane_slot(const D3dPlaneSlot& slot, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  win::ComRef<ID3D11Device> device;
  slot.luma()->GetDevice(device.put());
  win::ComRef<ID3D11DeviceContext> context;
  device->GetImmediateContext(context.put());
  const std::vector<std::uint8_t> luma(std::size_t{slot.width()} * slot.height(), y);
  context->UpdateSubresource(slot.luma().get(), 0, nullptr, luma.data(), slot.width(), 0);
  std::vector<std::uint8_t> chroma(std::size_t{slot.width() / 2} * (slot.height() / 2) * 2);
  for (std::size_t i = 0; i < chroma.size(); i += 2) {
    chroma[i] = u;
    chroma[i + 1] = v;
  }
  context->UpdateSubresource(slot.chroma().get(), 0, nullptr, chroma.data(), slot.width(), 0);
}

}  // namespace glw::test
