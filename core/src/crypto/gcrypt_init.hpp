#pragma once
// libgcrypt wants one initialisation before any other call; every crypto entry point calls this.

namespace glw {

// Idempotent and thread-safe. A libgcrypt older than the headers we were built with is a
// broken installation: that is reported on standard error and the process stops.
void init_gcrypt();

}  // namespace glw
