#include "host/share_thread.hpp"

#include <utility>

namespace glw {

std::atomic<std::uint8_t> SHARE_STOP{0};

HostResult share_thread_entry(HostOptions options, std::shared_ptr<HostState> state, ShareEndedPoster post_share_ended,
                              HostSeams seams) {
  HostResult result = run_host(options, SHARE_STOP, state, seams);
  if (post_share_ended) post_share_ended();
  // The tray may start the next share before it joins this thread: nothing of this one stays held.
  options = HostOptions{};
  state.reset();
  seams = HostSeams{};
  return result;
}

}  // namespace glw
