#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/cancel.hpp"

namespace glw {
namespace {

// Stands for a backend's request: counts how often its handle is released, by a cancel
// (abort) or by the request's own clean-up.
struct CountingRequest final : RunningRequest {
  void abort() noexcept override { ++closes; }
  void finish(const CancelHandle& cancel) {
    if (cancel.release_request(*this)) ++closes;
  }
  std::atomic<int> closes{0};
};

TEST(CancelHandle, ARequestThatEndsClosesItsHandleOnce) {
  const CancelHandle cancel = new_cancel_handle();
  CountingRequest request;
  ASSERT_TRUE(cancel.register_request(request));
  request.finish(cancel);
  cancel_http(cancel);  // nothing runs any more
  EXPECT_EQ(request.closes.load(), 1);
  EXPECT_TRUE(cancel.cancelled());
}

TEST(CancelHandle, ACancelTakesTheRunningRequest) {
  const CancelHandle cancel = new_cancel_handle();
  CountingRequest request;
  ASSERT_TRUE(cancel.register_request(request));
  cancel_http(cancel);
  cancel_http(cancel);
  request.finish(cancel);
  EXPECT_EQ(request.closes.load(), 1);

  CountingRequest later;
  EXPECT_FALSE(cancel.register_request(later));  // the flag is never reset
  EXPECT_EQ(cancelled_error().text, "cancelled");
  EXPECT_EQ(cancelled_error().kind, IoError::Kind::Interrupted);
}

TEST(CancelHandle, RacingCancelsAndCleanUpsCloseExactlyOnce) {
  for (int round = 0; round < 200; ++round) {
    const CancelHandle cancel = new_cancel_handle();
    CountingRequest request;
    ASSERT_TRUE(cancel.register_request(request));
    std::vector<std::thread> cancellers;
    for (int i = 0; i < 3; ++i) cancellers.emplace_back([&] { cancel_http(cancel); });
    request.finish(cancel);
    for (auto& t : cancellers) t.join();
    ASSERT_EQ(request.closes.load(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace glw
