#pragma once
// The viewer window's surface: the GUI surface of its window plus the plane slots the decoder
// fills and the drawing of one NV12 picture, letterboxed, as Rec. 709 limited-range RGB.
// Used by the render thread only (the decoder only writes into the slots it is handed).
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "platform/gpu_error.hpp"
#include "platform/gui_surface.hpp"
#include "platform/outputs.hpp"
#include "platform/plane_slot.hpp"

namespace glw {

// One plane set: the slots in order, shared between the presenter and the decoder.
struct PlaneSlotSet {
  std::vector<std::shared_ptr<PlaneSlot>> slots;
};

class VideoPresenter : public GuiSurface {
 public:
  // A new set of `count` slots of width x height; the old set is dropped first, so nothing
  // is drawn from it even when the new one fails.
  virtual std::expected<std::shared_ptr<PlaneSlotSet>, DeviceError> create_plane_slots(std::uint32_t width,
                                                                                       std::uint32_t height,
                                                                                       std::uint32_t count) = 0;
  // Clears the back buffer to black and draws the slot's picture of width x height scaled to
  // fit with bars. A slot outside the set, or no set, draws nothing.
  virtual std::expected<void, DeviceError> draw_video(std::uint8_t slot, std::uint32_t width,
                                                      std::uint32_t height) = 0;
  // How the last frame reached the screen: 0 composed, 1 overlay, 2 independent flip,
  // 3 composition failure, 4 not available.
  virtual std::uint8_t composition_mode() = 0;
  // Whether presents may tear (go out at once instead of waiting for the vertical blank).
  virtual bool tearing() const = 0;
  // Waits up to `timeout_ms` until the swap chain takes another frame (at most one is queued).
  virtual void wait_for_frame_slot(std::uint32_t timeout_ms) = 0;
};

// The device is made on the adapter of `output` where the system has one per monitor (the
// default device otherwise, and always on Linux).
std::expected<std::unique_ptr<VideoPresenter>, DeviceError> create_video_presenter(NativeWindow window,
                                                                                   const OutputInfo* output = nullptr);

}  // namespace glw
