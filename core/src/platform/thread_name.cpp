#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

#include "platform/detail/thread_registry.hpp"
#include "platform/fatal.hpp"
#include "platform/thread_exit.hpp"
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

// Every named thread while it runs, in the order they were first named: what the last resort of
// a stop that never ends names.
struct NamedThread {
  std::thread::id id;
  ThreadName name{};
  bool waited_for = true;
  NamedThread* next = nullptr;
  NamedThread* prev = nullptr;
};
struct NamedThreads {
  std::mutex mutex;
  NamedThread* first = nullptr;
  NamedThread* last = nullptr;
};
// Never destroyed: threads may still end while the process exits.
NamedThreads& named_threads() {
  static auto* r = new NamedThreads;
  return *r;
}
thread_local NamedThread* SELF = nullptr;
thread_local bool NOT_WAITED_FOR = false;

void forget_thread(void* node) {
  auto* t = static_cast<NamedThread*>(node);
  NamedThreads& r = named_threads();
  {
    std::lock_guard lock(r.mutex);
    (t->prev != nullptr ? t->prev->next : r.first) = t->next;
    (t->next != nullptr ? t->next->prev : r.last) = t->prev;
  }
  delete t;
}

// The calling thread's entry, made on its first name; it goes when the thread ends.
NamedThread& self_entry() {
  if (SELF != nullptr) return *SELF;
  auto* t = new NamedThread;
  t->id = std::this_thread::get_id();
  NamedThreads& r = named_threads();
  {
    std::lock_guard lock(r.mutex);
    t->prev = r.last;
    (r.last != nullptr ? r.last->next : r.first) = t;
    r.last = t;
  }
  SELF = t;
  if (t->id != MAIN_THREAD) at_thread_exit(forget_thread, t);  // the main thread ends with the process
  return *t;
}

std::string_view text_of(const ThreadName& name) { return {name.chars.data(), name.length}; }

}  // namespace

void set_current_thread_name(std::string_view name) {
  // For a thread not started through start_thread (which reserves it already): from here on it
  // can report a stack overflow too.
  reserve_fault_stack();
  // Longer names are cut at a UTF-8 character boundary.
  std::size_t length = std::min(name.size(), THREAD_NAME.chars.size());
  while (length < name.size() && length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  std::copy_n(name.data(), length, THREAD_NAME.chars.data());
  THREAD_NAME.length = length;
  NamedThread& entry = self_entry();
  {
    std::lock_guard lock(named_threads().mutex);
    entry.name = THREAD_NAME;
    entry.waited_for = !NOT_WAITED_FOR;
  }
  set_os_thread_name(name);
}

std::string_view current_thread_name() {
  if (THREAD_NAME.length != 0) return text_of(THREAD_NAME);
  if (std::this_thread::get_id() == MAIN_THREAD) return "main";
  return "?";
}

void mark_thread_not_waited_for() {
  NOT_WAITED_FOR = true;
  if (SELF == nullptr) return;
  std::lock_guard lock(named_threads().mutex);
  SELF->waited_for = false;
}

std::vector<std::string> running_thread_names() {
  const std::thread::id me = std::this_thread::get_id();
  std::vector<std::string> names;
  bool main_named = false;
  {
    NamedThreads& r = named_threads();
    std::lock_guard lock(r.mutex);
    for (const NamedThread* t = r.first; t != nullptr; t = t->next) {
      if (t->id == MAIN_THREAD) {
        main_named = true;
        if (me != MAIN_THREAD) names.emplace(names.begin(), text_of(t->name));
      } else if (t->id != me && t->waited_for) {
        names.emplace_back(text_of(t->name));
      }
    }
  }
  if (!main_named && me != MAIN_THREAD) names.emplace(names.begin(), "main");
  return names;
}

}  // namespace glw
