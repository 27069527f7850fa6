// Desktop duplication is not built yet on Windows: opening a capture says so.
#include "platform/screen_capture.hpp"

namespace glw {

std::expected<std::unique_ptr<ScreenCapture>, DeviceError> open_screen_capture(const OutputInfo&) {
  constexpr std::int32_t E_NOTIMPL_CODE = static_cast<std::int32_t>(0x80004001u);
  return std::unexpected(DeviceError::com("desktop duplication (not built yet)", capture_windows_error(E_NOTIMPL_CODE)));
}

}  // namespace glw
