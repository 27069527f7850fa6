#pragma once
// The body of the "duration" thread (--duration): sleep, log, raise the stop flag.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace glw {

// Sleeps `seconds` whole seconds through `sleep` (in slices short enough never to
// overflow a clock's tick count), logs "--duration of {} s reached; stopping", sets `stop`.
void run_duration_timer(std::atomic<std::uint8_t>& stop, std::uint64_t seconds,
                        const std::function<void(std::chrono::seconds)>& sleep);
void run_duration_timer(std::atomic<std::uint8_t>& stop, std::uint64_t seconds);

// Starts the detached "duration" thread; a failure is logged as "no --duration timer: {}".
void start_duration_thread(std::atomic<std::uint8_t>& stop, std::uint64_t seconds);

}  // namespace glw
