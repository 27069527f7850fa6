#pragma once
// The viewer as the program runs it: run_viewer with the real session and render thread.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

#include "app/args.hpp"

namespace glw {

std::expected<void, std::string> run_viewer_mode(const ViewerOptions& options, std::atomic<std::uint8_t>& stop);

}  // namespace glw
