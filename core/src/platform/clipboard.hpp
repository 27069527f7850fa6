#pragma once
// Unicode text on the system clipboard.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gpu_error.hpp"

namespace glw {

// The clipboard's text; nothing when it holds none or cannot be opened.
std::optional<std::string> clipboard_text();
// Puts the text there (an empty text too); the error of the failing step otherwise.
std::expected<void, WindowsError> set_clipboard_text(std::string_view text);

}  // namespace glw
