#pragma once
// Registration of the glw:// URL scheme for the current user: HKCU\Software\Classes\glw
// on Windows; an XDG desktop entry and the mimeapps.list default on Linux.
#include <filesystem>

#include "base/io_error.hpp"

namespace glw {

// Points the scheme at `exe`. True when something was written, false when the stored
// open command already matches.
IoResult<bool> register_url_scheme(const std::filesystem::path& exe);

}  // namespace glw
