// Linux has no HRESULT texts: the stand-in knows only the text for success, so that a
// "returned nothing" error reads as it does on Windows.
#include "platform/gpu_error.hpp"

namespace glw {

WindowsError capture_windows_error(std::int32_t hresult) {
  WindowsError e;
  e.code = hresult;
  if (hresult == 0) e.message = "The operation completed successfully.";
  return e;
}

}  // namespace glw
