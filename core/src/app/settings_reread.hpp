#pragma once
// config.ini read again just before a save that changes a few values and keeps the rest (other
// processes write the file too). No file reads as the defaults. A file that is there but could not
// be read (refused, over 1 MiB, not UTF-8) is the error, the loader's warning: it loads as the
// defaults, and saving those over it would lose what it holds.
#include <expected>
#include <filesystem>
#include <string>

#include "app/settings.hpp"

namespace glw {

std::expected<Settings, std::string> reread_config_file(const std::filesystem::path& path);
// At config_path(); without one the error is "LOCALAPPDATA is not set".
std::expected<Settings, std::string> reread_config();

}  // namespace glw
