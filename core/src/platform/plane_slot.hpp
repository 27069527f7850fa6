#pragma once
// A plane slot: where the decoder thread leaves one decoded picture for the render thread. The
// core only hands slots around; what they are belongs to the backends: a luma (R8) and a chroma
// (R8G8) texture on Windows, an NV12 picture in memory on Linux that the render thread uploads
// (GL contexts belong to one thread).
#include <cstdint>
#include <expected>
#include <optional>

#include "platform/gpu_error.hpp"
#include "platform/nv12_picture.hpp"

namespace glw {

class PlaneSlot {
 public:
  virtual ~PlaneSlot() = default;
  // The planes' size: the largest picture the slot holds.
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
};

// NV12 in memory. Its picture has the size of the last picture written, at most the slot's;
// the memory for the full slot is taken once, up front.
class CpuPlaneSlot final : public PlaneSlot {
 public:
  // A slot of `width` x `height`; nothing when the memory is not there.
  static std::optional<CpuPlaneSlot> allocate(std::uint32_t width, std::uint32_t height);

  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }

  // Sizes the picture for the next write; a size above the slot's is "picture larger than
  // the plane slot".
  std::expected<Nv12Picture*, GpuError> prepare(std::uint32_t picture_width, std::uint32_t picture_height);
  const Nv12Picture& picture() const { return picture_; }

 private:
  CpuPlaneSlot(std::uint32_t width, std::uint32_t height, Nv12Picture picture)
      : width_(width), height_(height), picture_(std::move(picture)) {}

  std::uint32_t width_;
  std::uint32_t height_;
  Nv12Picture picture_;
};

}  // namespace glw
