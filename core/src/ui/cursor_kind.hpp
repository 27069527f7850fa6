#pragma once
#include <cstdint>

namespace glw {

// The cursor a UI frame asks for; the window shows the matching system cursor.
enum class CursorKind : std::uint8_t { Arrow = 0, Hand = 1, IBeam = 2, SizeWE = 3, SizeNS = 4, No = 5, Wait = 6, Hidden = 7 };

}  // namespace glw
