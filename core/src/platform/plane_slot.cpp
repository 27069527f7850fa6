/*
 * Gives the decoder an NV12 picture to write into: allocate takes the planes for the full slot
 * once, and prepare resizes the picture to each new frame within those bounds and returns a
 * pointer to it.
 */
#include "platform/plane_slot.hpp"

#include <utility>

namespace glw {

std::optional<CpuPlaneSlot> CpuPlaneSlot::allocate(std::uint32_t width, std::uint32_t height) {
  auto picture = Nv12Picture::allocate(width, height);
  if (!picture) return std::nullopt;
  return CpuPlaneSlot(width, height, std::move(*picture));
}

std::expected<Nv12Picture*, GpuError> CpuPlaneSlot::prepare(std::uint32_t picture_width,
                                                           std::uint32_t picture_height) {
  if (picture_width > width_ || picture_height > height_) {
    return std::unexpected(GpuError::text_only("picture larger than the plane slot"));
  }
  // Shrinking and regrowing within the first size keeps the planes' memory.
  picture_.width = picture_width;
  picture_.height = picture_height;
  picture_.luma.resize(std::size_t{picture_width} * picture_height);
  // NV12 chroma interleaves two bytes per chroma sample, hence the factor 2.
  picture_.chroma.resize(std::size_t{picture_.chroma_width()} * 2 * picture_.chroma_height());
  return &picture_;
}

}  // namespace glw
