#pragma once
// Window snapshots: with GLW_SNAPSHOT_DIR set, each program window writes its back buffer as
// <folder>/<window>.png before it presents (a temporary file renamed over the old picture,
// so readers never see half a file). Unset, nothing is read back.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/io_error.hpp"

namespace glw {

// The folder from GLW_SNAPSHOT_DIR, read once per process; nothing when unset or empty.
const std::optional<std::filesystem::path>& snapshot_dir();

// Writes width x height RGBA pixels (top row first) as an opaque PNG at `path`, through
// `path`.tmp and a rename. An error names the file that failed, the temporary one or `path`.
IoResult<void> write_snapshot(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                              std::span<const std::uint8_t> rgba);

}  // namespace glw
