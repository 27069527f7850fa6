#pragma once
// The end signals' descriptor, for Linux code that waits on descriptors of its own.

namespace glw {

// A descriptor that turns readable, and stays so, once SIGINT, SIGTERM or SIGHUP arrived while
// the console handler is installed; -1 before it is. Poll it, never read it nor close it.
int end_signal_fd();

}  // namespace glw
