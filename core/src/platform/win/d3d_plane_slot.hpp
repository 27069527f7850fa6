#pragma once
// The Windows plane slot: a luma (R8) and a chroma (R8G8) texture on the viewer's device.
#include <d3d11.h>

#include <cstdint>

#include "platform/plane_slot.hpp"
#include "platform/win/com_ref.hpp"

namespace glw {

class D3dPlaneSlot final : public PlaneSlot {
 public:
  D3dPlaneSlot(win::ComRef<ID3D11Texture2D> luma, win::ComRef<ID3D11Texture2D> chroma, std::uint32_t width,
               std::uint32_t height)
      : luma_(std::move(luma)), chroma_(std::move(chroma)), width_(width), height_(height) {}

  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  const win::ComRef<ID3D11Texture2D>& luma() const { return luma_; }
  const win::ComRef<ID3D11Texture2D>& chroma() const { return chroma_; }

 private:
  win::ComRef<ID3D11Texture2D> luma_;
  win::ComRef<ID3D11Texture2D> chroma_;
  std::uint32_t width_;
  std::uint32_t height_;
};

}  // namespace glw
