/*
 * A cancel and a request's own release both go through one mutex over a never-reset flag and the
 * one running request, so exactly one of them takes the request away.
 */
#include "platform/cancel.hpp"

namespace glw {

CancelHandle::CancelHandle() : state_(std::make_shared<State>()) {}

void CancelHandle::cancel() const {
  std::lock_guard lock(state_->mutex);
  state_->cancelled = true;
  if (state_->running != nullptr) {
    state_->running->abort();
    state_->running = nullptr;
  }
}

bool CancelHandle::cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

bool CancelHandle::register_request(RunningRequest& request) const {
  std::lock_guard lock(state_->mutex);
  if (state_->cancelled) return false;
  // A later registration replaces an earlier one; only one request is tracked at a time.
  state_->running = &request;
  return true;
}

bool CancelHandle::release_request(RunningRequest& request) const {
  std::lock_guard lock(state_->mutex);
  if (state_->running != &request) return false;
  state_->running = nullptr;
  return true;
}

IoError cancelled_error() { return IoError::interrupted("cancelled"); }

}  // namespace glw
