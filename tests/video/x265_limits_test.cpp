// The Linux encoder where its threads cannot all start: too little address space for their
// stacks, too few threads allowed to its user, or x265's own starts failing after the check
// passed; and where its pictures find no memory. libx265 never checks that a thread it starts
// did start and waits for it for ever; the opening must end by itself with a clear error
// instead. Each case runs in a program of its own (x265_limits_child, built without sanitizers,
// which cannot run under an address-space limit), ended by the test should it still run at the
// hang guard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/linux/x265_pool.hpp"
#include "support/child_process.hpp"
#include "support/own_user.hpp"

namespace glw {
namespace {

// Exit 3: the encoder did not open, its error on standard output.
void expect_refused(const test::GuardedResult& end) {
  ASSERT_TRUE(end.by_itself) << "the encoder's opening still waited at the hang guard";
  EXPECT_EQ(end.exit_code, 3) << end.out;
  EXPECT_TRUE(end.out.starts_with("x265_encoder_open failed with 11: ")) << end.out;
  EXPECT_NE(end.out.find("threads are needed at once"), std::string::npos) << end.out;
}

// Room for one stack fewer than the opening needs: fewer end in the same branch of the check.
TEST(X265Limits, TooLittleAddressSpaceForItsThreadsIsAClearError) {
  const unsigned needed = x265_opening_threads();
  expect_refused(test::run_child_guarded(GLW_X265_LIMITS_CHILD, {"stacks", std::to_string(needed - 1)}));
}

// The check passes and x265's own threads still cannot start (something took the room between
// the two, here the child refuses them): the opening is given up on at its limit (a short one
// here, 5 s in the program) with an error that says why, instead of waiting for ever.
TEST(X265Limits, ThreadsThatCannotStartAfterTheCheckAreGivenUpOnAtTheLimit) {
  const test::GuardedResult end = test::run_child_guarded(GLW_X265_LIMITS_CHILD, {"late", "200"});
  ASSERT_TRUE(end.by_itself) << "the encoder's opening still waited at the hang guard";
  EXPECT_EQ(end.exit_code, 3) << end.out;
  EXPECT_TRUE(end.out.starts_with("x265_encoder_open failed with 110: no answer within 0.2 s: "
                                  "it waits for a thread that did not start"))
      << end.out;
}

// Address space for a megabyte more than the child holds: not enough for the encoder's own
// pictures, the first thing it asks for. An error that says so, where std::bad_alloc ended the
// program.
TEST(X265Limits, NoMemoryForItsPicturesIsAClearError) {
  const test::GuardedResult end = test::run_child_guarded(GLW_X265_LIMITS_CHILD, {"memory", "1000000"});
  ASSERT_TRUE(end.by_itself) << "the encoder's opening still waited at the hang guard";
  EXPECT_EQ(end.exit_code, 3) << end.out;
  EXPECT_EQ(end.out, "out of memory for the encoder's pictures\n");
}

// RLIMIT_NPROC counts every thread of the user: the child runs as a user id of its own, which
// only root can give it.
TEST(X265Limits, TooFewThreadsForItsUserIsAClearErrorAndOneMoreOpens) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run the encoder as a user of its own";
  const std::string user = std::to_string(test::own_user_id());
  const unsigned needed = x265_opening_threads();
  auto as_user = [&](unsigned threads) {
    return test::run_child_guarded("setpriv", {"--reuid=" + user, "--regid=" + user, "--clear-groups", GLW_X265_LIMITS_CHILD,
                                   "threads", std::to_string(threads)});
  };
  // The process's own main thread counts too: with as many as the opening needs, one is
  // missing (fewer end in the same branch of the check); with one more it opens.
  expect_refused(as_user(needed));
  const test::GuardedResult enough = as_user(needed + 1);
  ASSERT_TRUE(enough.by_itself) << "the encoder's opening still waited at the hang guard";
  EXPECT_EQ(enough.exit_code, 0) << enough.out;
  EXPECT_TRUE(enough.out.starts_with("encoded ")) << enough.out;
}

}  // namespace
}  // namespace glw
