// The program entry with stand-in modes, for tests of the whole start-up and end:
// the host stand-in runs until the stop flag rises (or crashes on request, on its own thread
// or on two at once, with every allocation failing, or by a stack overflow on a thread of its own,
// or on request takes GLW_PROBE_STOP_MS to stop, or never stops), the viewer
// stand-in fails, the tray stand-in succeeds at once (or crashes on request). On request the host
// stand-in first uses a megabyte of stack on threads of its own. The probe's viewer
// counts as one that opens links, so that the probe registers the glw:// scheme the way the
// finished program will. On request (Linux) the process outlives its --duration timer: the
// viewer stand-in fails only once the timer runs, and after the program's end the probe waits
// for the timer to wake and be gone before it exits, as a process that takes its time to exit.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/entry.hpp"
#include "app/log.hpp"
#include "platform/threads.hpp"

#ifndef _WIN32
#include <pthread.h>
#endif

namespace {

// Set on the thread that crashes as a process whose memory is used up: every allocation through
// new fails there, as its crash report would meet it.
thread_local bool MEMORY_GONE = false;

}  // namespace

void* operator new(std::size_t size) {
  if (!MEMORY_GONE)
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

// A real fault, not the sanitizer's report of one.
__attribute__((no_sanitize("undefined"), noinline)) void fault() {
  // Not a canonical x86-64 address: no system maps it (Wine maps page zero).
  volatile int* nowhere = reinterpret_cast<volatile int*>(0xFFFF800000000000ull);
  *nowhere = 1;
}

// About `left` bytes of stack, a kilobyte a frame. Each frame writes into its caller's, so none
// can be folded into a loop.
[[gnu::noinline]] unsigned use_stack(std::size_t left, volatile char* caller = nullptr) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(left);
  if (caller != nullptr) caller[1] = frame[0];
  if (left <= sizeof frame) return static_cast<unsigned>(frame[0]);
  return use_stack(left - sizeof frame, frame) + static_cast<unsigned>(frame[1]);
}

void crash(const std::string& how) {
  if (how == "exception") {
    try {
      throw std::runtime_error("probe failure");
    } catch (...) {
      std::terminate();
    }
  }
  if (how == "fault") fault();
  if (how == "fault without memory") {
    MEMORY_GONE = true;
    fault();
  }
  if (how == "overflow") {
    std::thread([] {
      glw::set_current_thread_name("deep");
      (void)use_stack(std::size_t{1} << 40);
    }).join();
  }
}

// "exception", "fault", "fault without memory" or "overflow" (on a thread of its own, "deep") on
// this thread; "two exceptions" or "two faults" on two threads that start together.
void crash_if_asked() {
  const char* asked = std::getenv("GLW_PROBE_CRASH");
  if (asked == nullptr) return;
  const std::string how = asked;
  if (!how.starts_with("two ")) return crash(how);
  const std::string each = how == "two faults" ? "fault" : "exception";
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      crash(each);
    });
  for (auto& t : threads) t.join();
}

// GLW_PROBE_STACK: a megabyte of stack on a thread of the program's own and on one started as a
// library starts its own, without attributes; then a line saying so.
void use_stack_on_threads_if_asked() {
  if (std::getenv("GLW_PROBE_STACK") == nullptr) return;
  constexpr std::size_t MEGABYTE = std::size_t{1} << 20;
  std::thread([] { (void)use_stack(MEGABYTE); }).join();
#ifndef _WIN32
  pthread_t library_thread;
  if (pthread_create(&library_thread, nullptr, [](void*) -> void* { return reinterpret_cast<void*>(use_stack(MEGABYTE)); },
                     nullptr) != 0)
    return;
  pthread_join(library_thread, nullptr);
#endif
  GLW_INFO("a megabyte of stack used on threads");
}

#ifndef _WIN32
// Whether a thread of the process has this name (the kernel's copy of it).
bool thread_named(const std::string& name) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    std::string comm;
    if (std::getline(std::ifstream(it->path() / "comm"), comm) && comm == name) return true;
  }
  return false;
}
#endif

// GLW_PROBE_OUTLIVE_TIMER: waits until the "duration" thread runs (`running`) or is gone.
bool wait_for_the_timer_if_asked([[maybe_unused]] bool running) {
  if (std::getenv("GLW_PROBE_OUTLIVE_TIMER") == nullptr) return false;
#ifndef _WIN32
  while (thread_named("duration") != running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
  return true;
}

// GLW_PROBE_STOP_MS: how long the stop takes, on a thread of its own that main waits for;
// "never" for one stuck for good.
void stop_slowly_if_asked() {
  const char* how = std::getenv("GLW_PROBE_STOP_MS");
  if (how == nullptr) return;
  const std::string text(how);
  std::thread slow([text] {
    glw::set_current_thread_name("slow_stop");
    do std::this_thread::sleep_for(std::chrono::milliseconds(text == "never" ? 60'000 : std::stoi(text)));
    while (text == "never");
  });
  slow.join();
}

}  // namespace

int main(int argc, char** argv) {
  glw::ModeRunners modes;
  modes.tray = [](const glw::Settings&, glw::SingleInstance&, bool) -> glw::ModeResult {
    crash_if_asked();  // a tray that crashes leaves its single-instance mark behind
    return {};
  };
  modes.host = [](const glw::HostOptions&, std::atomic<std::uint8_t>& stop) -> glw::ModeResult {
    GLW_INFO("host stand-in running");
    use_stack_on_threads_if_asked();
    if (const char* data = std::getenv("LOCALAPPDATA")) std::ofstream(std::filesystem::path(data) / "host-running");
    crash_if_asked();
    while (stop.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop_slowly_if_asked();
    return {};
  };
  modes.viewer = [](const glw::ViewerOptions&, std::atomic<std::uint8_t>&) -> glw::ModeResult {
    wait_for_the_timer_if_asked(true);
    return std::unexpected(std::string("viewer stand-in failed"));
  };
  modes.viewer_opens_links = true;
  const int code = glw::run_program(argc, argv, modes);
  if (wait_for_the_timer_if_asked(false)) (void)glw::flush_log();  // whatever the timer said reaches the file
  return code;
}
