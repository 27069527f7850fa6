#pragma once
// Text values under HKEY_CURRENT_USER.
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.hpp"

namespace glw::win {

// Creates or opens HKCU\<key> and sets one REG_SZ value (the default value for an empty name).
IoResult<void> write_registry_string(std::string_view key, std::string_view name, std::string_view data);
// The default value of HKCU\<key> when it is a REG_SZ of at most 1023 UTF-16 units.
std::optional<std::string> read_registry_string(std::string_view key);

}  // namespace glw::win
