#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/files.hpp"
#include "platform/threads.hpp"

namespace glw {

void set_os_thread_name(std::string_view name) {
  // The kernel keeps 15 bytes of a thread name.
  const std::string shortened(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortened.c_str());
}

IoResult<void> set_current_thread_priority(ThreadPriority priority) {
  // Niceness stands in for Windows thread priorities; raising needs privileges.
  int nice_value = 0;
  switch (priority) {
    case ThreadPriority::BelowNormal: nice_value = 5; break;
    case ThreadPriority::Normal: nice_value = 0; break;
    case ThreadPriority::AboveNormal: nice_value = -5; break;
    case ThreadPriority::Highest: nice_value = -10; break;
    case ThreadPriority::TimeCritical: nice_value = -15; break;
  }
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  if (::setpriority(PRIO_PROCESS, tid, nice_value) != 0)
    return std::unexpected(io_error_from_std(std::error_code(errno, std::generic_category())));
  return {};
}

IoResult<void> join_games_task() { return {}; }  // the X stand-in has no multimedia scheduler

void leave_games_task() {}
bool games_task_joined() { return false; }

}  // namespace glw
