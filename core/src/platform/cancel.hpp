#pragma once
// Cancelling the running HTTP request of a connection from another thread. The request
// registers itself while it runs; a cancel takes it away under the mutex and aborts it, so
// that the request's handle is released exactly once, by whichever side comes first.
#include <memory>
#include <mutex>

#include "base/io_error.hpp"

namespace glw {

// What a backend's running request offers to a canceller. abort() runs under the cancel
// handle's mutex, so the request cannot finish underneath it.
class RunningRequest {
 public:
  virtual void abort() noexcept = 0;

 protected:
  ~RunningRequest() = default;
};

class CancelHandle {
 public:
  CancelHandle();

  // Sets the flag (never reset) and aborts the running request, if any.
  void cancel() const;
  bool cancelled() const;

  // false when already cancelled: the request must not start.
  bool register_request(RunningRequest& request) const;
  // true when the request was still registered, i.e. no cancel took it away.
  bool release_request(RunningRequest& request) const;

 private:
  struct State {
    std::mutex mutex;
    bool cancelled = false;
    RunningRequest* running = nullptr;
  };
  std::shared_ptr<State> state_;
};

inline CancelHandle new_cancel_handle() { return CancelHandle(); }
inline void cancel_http(const CancelHandle& cancel) { cancel.cancel(); }

// The error of a request ended by a cancel: Interrupted, "cancelled".
IoError cancelled_error();

}  // namespace glw
