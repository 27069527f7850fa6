#pragma once
// The backend steps of replace_file (platform/files.cpp).
#include <filesystem>

#include "base/io_error.hpp"

namespace glw::detail {

// Where a write through `path` lands: its symbolic links followed to the last one's target, which
// need not exist yet. Windows gives `path` itself.
IoResult<std::filesystem::path> link_target(const std::filesystem::path& path);

// Gives `to` the permission bits of the regular file `from`; nothing to do when `from` is missing
// or no regular file. Windows does nothing: a file there takes its folder's access rules.
IoResult<void> copy_permissions(const std::filesystem::path& from, const std::filesystem::path& to);

// Nothing when `path` is a regular file or nothing stands there; else why it is none ("a FIFO,
// not a regular file"). What stands there is not opened in a way that could wait.
IoResult<void> regular_or_missing(const std::filesystem::path& path);

}  // namespace glw::detail
