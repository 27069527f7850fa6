// A thread that cannot start is an error value for whoever asked for it, never an exception that
// nothing catches (which ends the program through the panic hook).
#include "platform/thread_start.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/background_thread.hpp"
#include "platform/detail/thread_start_refusal.hpp"

#ifndef _WIN32
#include <pthread.h>
#endif

namespace glw {
namespace {

const IoError NO_THREAD{IoError::Kind::WouldBlock, "Resource temporarily unavailable (os error 11)", 11};

TEST(ThreadStart, ARefusedStartIsTheErrorAndTheBodyNeverRuns) {
  std::atomic<bool> ran{false};
  const ThreadStartRefusal refusal(NO_THREAD);
  auto started = start_thread([&ran] { ran = true; });
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().text, NO_THREAD.text);
  EXPECT_EQ(started.error().code, 11);
  auto background = start_background_thread([&ran] { ran = true; });
  ASSERT_FALSE(background.has_value());
  EXPECT_EQ(background.error().text, NO_THREAD.text);
  EXPECT_FALSE(ran.load());
}

TEST(ThreadStart, StartsAgainOnceTheRefusalIsGone) {
  { const ThreadStartRefusal refusal(NO_THREAD); }
  std::atomic<bool> ran{false};
  auto started = start_thread([&ran] { ran = true; });
  ASSERT_TRUE(started.has_value()) << started.error().text;
  started->join();
  EXPECT_TRUE(ran.load());
}

#ifndef _WIN32
// The system's own refusal: a default stack larger than any address space, so that creating the
// thread fails as it does where a limit leaves no room for its stack.
TEST(ThreadStart, AThreadWithoutRoomForItsStackIsTheSystemsError) {
  pthread_attr_t before;
  ASSERT_EQ(pthread_getattr_default_np(&before), 0);
  pthread_attr_t huge;
  ASSERT_EQ(pthread_attr_init(&huge), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&huge, std::size_t{1} << 60), 0);
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  std::atomic<bool> ran{false};
  auto started = start_thread([&ran] { ran = true; });
  ASSERT_EQ(pthread_setattr_default_np(&before), 0);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&before);
  ASSERT_FALSE(started.has_value()) << "a thread started with a stack of 2^60 bytes";
  EXPECT_NE(started.error().code, 0) << started.error().text;
  EXPECT_FALSE(started.error().text.empty());
  EXPECT_FALSE(ran.load());
}
#endif

}  // namespace
}  // namespace glw
