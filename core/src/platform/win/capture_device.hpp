#pragma once
// The Direct3D device of the screen capture the calling thread opened last. NVENC must encode
// on the device that holds the desktop images, and the capture thread opens its encoder after
// its capture, so the encoder factory finds the device here.
#include <optional>

#include "platform/win/d3d_device.hpp"

namespace glw::win {

void set_thread_capture_device(const D3dDevice& device);
// Forgets `device` if it is still the thread's capture device.
void clear_thread_capture_device(const D3dDevice& device);
std::optional<D3dDevice> thread_capture_device();

}  // namespace glw::win
