#pragma once
// Whether a font file's face can be parsed, checked before ImGui's atlas build sees it:
// ImGui trusts stb_truetype, which trusts the file's table offsets.
#include <cstdint>
#include <span>

namespace glw {

// True when face `face_index` of a TrueType/OpenType file or collection has a table directory
// within the bytes, every table it names lies within the bytes, the tables a glyph atlas needs
// are there, and stb_truetype accepts it.
bool font_face_parses(std::span<const std::uint8_t> bytes, int face_index);

}  // namespace glw
