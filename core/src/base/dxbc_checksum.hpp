#pragma once
// The checksum a Direct3D shader container (DXBC) carries in bytes 4..19: MD5's rounds over
// the bytes from offset 20 with DXBC's own final block (the bit count at its start, or in an
// extra block, and (bits >> 2) | 1 in its last word). Direct3D refuses a blob whose checksum
// does not match.
#include <array>
#include <cstdint>
#include <span>

namespace glw {

// The four checksum words of a container (at least 20 bytes).
std::array<std::uint32_t, 4> dxbc_checksum(std::span<const std::uint8_t> blob);
// True when the blob starts with "DXBC", its size field matches and the checksum verifies.
bool dxbc_valid(std::span<const std::uint8_t> blob);

}  // namespace glw
