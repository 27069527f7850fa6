#pragma once
// Lets a later start's show request end the tray loop's wait. On Windows the request already
// is a window message to the tray window; on Linux a small thread looks at the instance's
// socket and posts the request into the window-event queue (the tray icon turns it into a
// ShowRequest event).
#include <memory>

#include "base/io_error.hpp"
#include "platform/single_instance.hpp"

namespace glw {

class ShowRequestWatch {
 public:
  virtual ~ShowRequestWatch() = default;
};

// The instance must outlive the watch. A thread that cannot start is the error.
IoResult<std::unique_ptr<ShowRequestWatch>> watch_show_requests(SingleInstance& instance);

}  // namespace glw
