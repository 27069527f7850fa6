#pragma once
// The prep pass on the CPU for the Linux host: an 8-bit desktop with the pointer blended in,
// straight to NV12, two rows at a time with SSE2 or AVX2 (whole numbers in fixed point; within
// 1 of the reference). HDR or rotated desktops, which the X server never hands out, take the reference.
#include <cstdint>
#include <vector>

#include "host/pointer_shape.hpp"
#include "host/prep_frame.hpp"

namespace glw {

// The conversion loops: plain C++, SSE2 (every x86-64), AVX2 (picked at run time).
enum class PrepKernel : std::uint8_t { Scalar, Sse2, Avx2 };

// The fastest kernel this processor runs.
PrepKernel best_prep_kernel();
bool prep_kernel_available(PrepKernel kernel);

// Rows the pointer is blended into before conversion; kept between frames so nothing is
// allocated once the desktop size is steady.
struct PrepScratch {
  std::vector<std::uint8_t> rows[2];
  PrepKernel kernel = best_prep_kernel();
};

// Fills the whole target. False (and nothing written) when the shapes do not fit together.
bool prep_fast(const DesktopImage& image, const PrepSettings& settings, const CursorPlanes* cursor,
               const PointerState& pointer, const Nv12Target& target, PrepScratch& scratch);

// The same for the output rows [2 * first_pair, 2 * end_pair) only, so that a caller may split
// a frame between threads (each with its own scratch). The shapes must already fit.
void prep_fast_rows(const DesktopImage& image, const PrepSettings& settings, const CursorPlanes* cursor,
                    const PointerState& pointer, const Nv12Target& target, PrepScratch& scratch,
                    std::uint32_t first_pair, std::uint32_t end_pair);

}  // namespace glw
