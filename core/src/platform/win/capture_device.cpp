/*
 * Keeps one D3D device per thread for capture; clearing removes it only when the stored device is
 * the same object as the one given.
 */
#include "platform/win/capture_device.hpp"

namespace glw::win {
namespace {
thread_local std::optional<D3dDevice> capture_device;
}  // namespace

void set_thread_capture_device(const D3dDevice& device) { capture_device = device; }

void clear_thread_capture_device(const D3dDevice& device) {
  if (capture_device && capture_device->device.get() == device.device.get()) capture_device.reset();
}

std::optional<D3dDevice> thread_capture_device() { return capture_device; }

}  // namespace glw::win
