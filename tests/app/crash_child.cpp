// For the app tests: the process logger and the crash hook as the program installs them, then a
// crash whose report can count on nothing but the room set aside for it. Built without
// sanitizers, whose allocator and signal stacks would stand in for the ones under test.
// Arguments: <how> <log folder>, how one of
//   memory    the memory used up (RLIMIT_DATA, then every allocation until none succeeds), then a fault
//   heap      a fault inside malloc, its lock held: a broken heap
//   overflow  a stack overflow on a thread of the program's own, named "deep"
//   overflow unnamed  the same on a thread started through start_thread that never names itself
// Exit: the crash's signal; 2 when the logger did not start or the arguments are wrong.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/log.hpp"
#include "app/panic.hpp"
#include "platform/thread_start.hpp"
#include "platform/threads.hpp"

namespace {

// A real fault, not a sanitizer's report of one: no system maps a non-canonical address.
[[gnu::noinline]] void fault() {
  volatile int* nowhere = reinterpret_cast<volatile int*>(0xFFFF800000000000ull);
  *nowhere = 1;
}

// The data segment in use now (VmData), in bytes.
unsigned long long data_in_use() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmData:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  return 0;
}

// The blocks taken, each holding the one before: kept for good.
void* volatile KEPT = nullptr;

void use_up_memory() {
  const rlimit limit{data_in_use(), RLIM_INFINITY};
  if (setrlimit(RLIMIT_DATA, &limit) != 0) std::exit(2);
  // Every size down to the smallest, until none is left.
  for (std::size_t size = std::size_t{1} << 20; size >= sizeof(void*); size /= 2) {
    while (void* block = std::malloc(size)) {
      std::memcpy(block, const_cast<void**>(&KEPT), sizeof(void*));
      KEPT = block;
    }
  }
}

// A freed chunk in the unsorted bin whose back link points nowhere: the next allocation that
// looks there follows it and faults inside malloc, holding the arena's lock.
[[gnu::noinline]] void fault_inside_malloc() {
  constexpr std::size_t SIZE = 0x200;  // past the fast bins
  std::vector<void*> chunks;
  for (int i = 0; i < 8; ++i) chunks.push_back(std::malloc(SIZE));
  void* guard = std::malloc(SIZE);  // keeps the last one from merging into the top
  for (int i = 0; i < 7; ++i) std::free(chunks[static_cast<std::size_t>(i)]);  // fills the thread's cache
  void* volatile victim = chunks[7];
  std::free(chunks[7]);  // into the unsorted bin
  void* nowhere = reinterpret_cast<void*>(0xFFFF800000000000ull);
  std::memcpy(static_cast<char*>(victim) + sizeof(void*), &nowhere, sizeof nowhere);
  void* larger = std::malloc(2 * SIZE);
  std::printf("malloc survived a broken heap: %p %p\n", larger, guard);
}

volatile unsigned DEPTH_LIMIT = ~0u;  // never reached: it keeps the compiler from seeing endless recursion

// A kilobyte of stack a frame; each writes into its caller's, so none can be folded into a loop.
[[gnu::noinline]] unsigned deeper(unsigned depth, volatile char* caller) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  caller[1] = frame[0];
  if (depth >= DEPTH_LIMIT) return frame[0];
  return deeper(depth + 1, frame) + static_cast<unsigned>(frame[1]);
}

void overflow_a_thread() {
  std::thread([] {
    glw::set_current_thread_name("deep");
    volatile char start[2] = {};
    std::printf("%u\n", deeper(0, start));
  }).join();
}

// The thread's fault stack can only come from start_thread here.
void overflow_an_unnamed_thread() {
  auto thread = glw::start_thread([] {
    volatile char start[2] = {};
    std::printf("%u\n", deeper(0, start));
  });
  if (!thread) std::exit(2);
  thread->join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string how = argv[1];
  glw::LogOptions options;
  options.folder = std::filesystem::path(argv[2]);
  options.version = "crash child";
  options.echo = false;
  auto file = glw::init_logging(std::move(options));
  if (!file || !*file) return 2;
  glw::install_panic_hook();
  GLW_INFO("crashing: {}", how);
  // The writer runs and the line is in the file.
  if (!glw::flush_log()) return 2;
  if (how == "memory") {
    use_up_memory();
    fault();
  } else if (how == "heap") {
    fault_inside_malloc();
  } else if (how == "overflow") {
    overflow_a_thread();
  } else if (how == "overflow unnamed") {
    overflow_an_unnamed_thread();
  }
  return 2;
}
