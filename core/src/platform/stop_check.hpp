#pragma once
// What a wait inside the platform layer asks now and then: true when the thread that waits is
// stopping, so that the wait gives up at once instead of holding the thread's end.
#include <functional>

namespace glw {

using StopCheck = std::function<bool()>;

}  // namespace glw
