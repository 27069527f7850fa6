// For the video tests: opens the Linux encoder (libx265) for 1920x1080 under a limit, encodes
// one picture and says how that went. Built without sanitizers, which cannot run under an
// address-space limit. Arguments:
//   stacks <n>   address space for n more thread stacks (of the default size) beyond what it
//                holds at the start (RLIMIT_AS)
//   threads <n>  the threads its user may have at once (RLIMIT_NPROC)
//   late <ms>    no limit, but every thread that libx265 itself starts fails to start, as when
//                something else took the room between the encoder's check and x265's own
//                starts; the opening is waited for <ms> milliseconds
//   memory <n>   address space for n more bytes beyond what it holds at the start (RLIMIT_AS)
// Exit status: 0 encoded ("encoded N bytes"), 3 the encoder did not open (its error on
// standard output), 2 bad arguments or a limit that could not be set.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/linux/x265_opening.hpp"
#include "platform/video_encoder.hpp"

namespace {

bool REFUSE_X265_THREADS = false;

}  // namespace

// Every thread start of this program comes here (libx265's too). x265's own starts come from the
// thread that opens it, which is named "x265", and inherit that name.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  char name[16] = {};
  if (REFUSE_X265_THREADS && pthread_getname_np(pthread_self(), name, sizeof name) == 0 &&
      std::strcmp(name, "x265") == 0)
    return EAGAIN;
  return real(thread, attr, start, arg);
}

namespace {

// The address space in use now (VmSize), in bytes.
unsigned long long address_space_in_use() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  return 0;
}

// A thread's stack as pthread_create makes it without attributes, with its guard page.
unsigned long long default_stack() {
  pthread_attr_t attr;
  std::size_t size = 0, guard = 0;
  if (pthread_getattr_default_np(&attr) != 0) return 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_getguardsize(&attr, &guard);
  pthread_attr_destroy(&attr);
  return size + guard;
}

bool set_limit(int resource, unsigned long long value) {
  const rlimit limit{value, value};
  return setrlimit(resource, &limit) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string what = argv[1];
  const unsigned long long value = std::strtoull(argv[2], nullptr, 10);
  bool limited = false;
  auto open_limit = glw::X265_OPEN_LIMIT;
  if (what == "stacks") limited = set_limit(RLIMIT_AS, address_space_in_use() + value * default_stack());
  if (what == "threads") limited = set_limit(RLIMIT_NPROC, value);
  if (what == "memory") limited = set_limit(RLIMIT_AS, address_space_in_use() + value);
  if (what == "late") {
    REFUSE_X265_THREADS = limited = true;
    open_limit = std::chrono::milliseconds(value);
  }
  if (!limited) {
    std::printf("cannot set the limit %s %s\n", argv[1], argv[2]);
    return 2;
  }

  glw::EncoderParams params;
  params.width = params.max_width = 1920;
  params.height = params.max_height = 1080;
  params.fps = 60;
  params.kbps = 15000;
  auto encoder = glw::open_x265_encoder(params, 1, open_limit);
  if (!encoder) {
    std::printf("%s\n", encoder.error().text().c_str());
    return 3;
  }
  (*encoder)->cpu_input(0)->fill(81, 90, 240);
  auto picture = (*encoder)->encode(0, false, 1000);
  if (!picture) {
    std::printf("the encoder opened, the encoding failed: %s\n", picture.error().text().c_str());
    return 4;
  }
  std::printf("encoded %zu bytes\n", picture->bytes.size());
  return 0;
}
