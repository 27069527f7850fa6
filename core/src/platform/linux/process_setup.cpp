#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/process_setup.hpp"
#include "platform/system.hpp"

namespace glw {
namespace {

// A write into a pipe whose reader has gone then fails with EPIPE, and one past the file-size
// limit (ulimit -f) with EFBIG, which the writer handles as it does a full disk. A handler
// rather than SIG_IGN: an ignored signal stays ignored in a program this one starts (or a
// library starts for it), a handled one goes back to the default there.
void on_failed_write_signal(int) {}

// The stack size of every thread started without one of its own, the program's and the
// libraries' alike, whatever the user's stack limit (ulimit -s) says; the usual default there.
constexpr std::size_t THREAD_STACK_BYTES = std::size_t{8} << 20;

// New threads take the user's stack limit (ulimit -s) as their size unless they are given one,
// and the libraries' threads (x265's pool, the decoder's, Mesa's) never are: the default becomes
// the program's own, so no thread depends on that limit. x265's thread room is checked with
// threads of this default size, the size its own threads then get.
__attribute__((no_sanitize("address", "undefined"))) void choose_thread_stack_size() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  if (pthread_attr_setstacksize(&attr, THREAD_STACK_BYTES) == 0) (void)pthread_setattr_default_np(&attr);
  pthread_attr_destroy(&attr);
}

// Also on the list of functions run before every static initialiser (below): plain system
// calls only, nothing that needs the C++ runtime or the sanitizers ready.
__attribute__((no_sanitize("address", "undefined"))) void prepare_process_early(int, char**, char**) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as those below it are open by now.
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      (void)dup2(null, fd);
      (void)close(null);
    }
  }
  struct sigaction action {};
  action.sa_handler = on_failed_write_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  (void)sigaction(SIGPIPE, &action, nullptr);
  (void)sigaction(SIGXFSZ, &action, nullptr);
  choose_thread_stack_size();
}

// Before the shared libraries' initialisers and the program's static ones: a file one of them
// opened could otherwise become descriptor 2, and the console copy would write into it; a thread
// one of them started would take the user's stack limit as its size.
[[gnu::used, gnu::section(".preinit_array")]] void (*const PREPARE_PROCESS_EARLY)(int, char**, char**) =
    prepare_process_early;

}  // namespace

void prepare_standard_streams() { prepare_process_early(0, nullptr, nullptr); }

void enable_per_monitor_dpi_awareness() {}

bool system_language_is_chinese() {
  // The first of these that is set and not empty decides, as for gettext.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env_var(name);
    if (value && !value->empty()) return value->starts_with("zh");
  }
  return false;
}

}  // namespace glw
