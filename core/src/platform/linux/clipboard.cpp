// The clipboard through SDL (X11 selections; SDL's event pump serves other programs' reads).
#include <SDL2/SDL.h>

#include <string>

#include "platform/clipboard.hpp"

#include "base/utf.hpp"
#include "platform/clipboard_block.hpp"
#include "platform/linux/sdl_video.hpp"

namespace glw {

std::optional<std::string> clipboard_text() {
  if (!sdl_video_ready() || SDL_HasClipboardText() != SDL_TRUE) return std::nullopt;
  char* text = SDL_GetClipboardText();
  if (text == nullptr) return std::nullopt;
  // The same text as a Windows read: at most 65,536 UTF-16 units, up to the first NUL.
  const std::u16string units = utf8_to_utf16(text);
  SDL_free(text);
  std::string out = clipboard_block_text(units.data(), units.size());
  if (out.empty()) return std::nullopt;
  return out;
}

std::expected<void, WindowsError> set_clipboard_text(std::string_view text) {
  if (!sdl_video_ready()) return std::unexpected(WindowsError{0, SDL_GetError()});
  const std::string copy(text);
  if (SDL_SetClipboardText(copy.c_str()) != 0) return std::unexpected(WindowsError{0, SDL_GetError()});
  return {};
}

}  // namespace glw
