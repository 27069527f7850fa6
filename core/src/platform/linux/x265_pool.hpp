#pragma once
// The threads libx265 runs with here: a worker pool of one thread per core, at most
// X265_POOL_LIMIT, and one frame thread.

namespace glw {

// Enough workers for the rows of a 1080p or 4K picture; a bound on a machine with many cores,
// where each thread would cost a stack of its own.
inline constexpr unsigned X265_POOL_LIMIT = 8;

unsigned x265_pool_threads();
// The threads an opening needs at once: the pool, the frame thread and the thread that opens.
unsigned x265_opening_threads();

}  // namespace glw
