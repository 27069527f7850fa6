#include <thread>

#include "platform/threads.hpp"

namespace glw {
namespace {

// Static initialisation runs on the main thread, before any other thread exists.
const std::thread::id MAIN_THREAD = std::this_thread::get_id();
thread_local std::string THREAD_NAME;

}  // namespace

void set_current_thread_name(std::string_view name) {
  THREAD_NAME.assign(name);
  set_os_thread_name(name);
}

std::string_view current_thread_name() {
  if (!THREAD_NAME.empty()) return THREAD_NAME;
  if (std::this_thread::get_id() == MAIN_THREAD) return "main";
  return "?";
}

}  // namespace glw
