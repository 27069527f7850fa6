#pragma once
// Keeping glw:// links pointed at this executable.

namespace glw {

// Registers the scheme when the stored command differs; logs what it did. Never fails.
void ensure_url_scheme();

}  // namespace glw
