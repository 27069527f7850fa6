#include "platform/show_request_watch.hpp"

namespace glw {

// The request arrives as the tray window's WM_SHOW_INSTANCE; nothing to watch.
IoResult<std::unique_ptr<ShowRequestWatch>> watch_show_requests(SingleInstance&) {
  return std::make_unique<ShowRequestWatch>();
}

}  // namespace glw
