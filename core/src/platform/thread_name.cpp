#include <algorithm>
#include <array>
#include <thread>

#include "platform/threads.hpp"

namespace glw {
namespace {

// Static initialisation runs on the main thread, before any other thread exists.
const std::thread::id MAIN_THREAD = std::this_thread::get_id();
// A trivial type on purpose: on mingw threads a thread_local destructor may run after the
// variable's storage was freed, so a std::string here could free a stale pointer at thread exit.
struct ThreadName {
  std::array<char, 64> chars;
  std::size_t length;
};
thread_local ThreadName THREAD_NAME{};

}  // namespace

void set_current_thread_name(std::string_view name) {
  // Longer names are cut at a UTF-8 character boundary.
  std::size_t length = std::min(name.size(), THREAD_NAME.chars.size());
  while (length < name.size() && length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  std::copy_n(name.data(), length, THREAD_NAME.chars.data());
  THREAD_NAME.length = length;
  set_os_thread_name(name);
}

std::string_view current_thread_name() {
  if (THREAD_NAME.length != 0) return {THREAD_NAME.chars.data(), THREAD_NAME.length};
  if (std::this_thread::get_id() == MAIN_THREAD) return "main";
  return "?";
}

}  // namespace glw
