#pragma once
// How long an opening of libx265 is waited for. x265 never looks at whether a thread it starts
// did start and then waits for it for ever; an opening that takes this long is given up on.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>

#include "platform/video_encoder.hpp"

namespace glw {

// An opening takes well under a second.
inline constexpr std::chrono::milliseconds X265_OPEN_LIMIT{5000};

// open_video_encoder with another bound on each opening (tests take a shorter one).
std::expected<std::unique_ptr<VideoEncoder>, GpuError> open_x265_encoder(const EncoderParams& params,
                                                                        std::uint32_t input_count,
                                                                        std::chrono::milliseconds open_limit);

}  // namespace glw
