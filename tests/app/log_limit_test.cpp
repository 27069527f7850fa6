// The per-call-site limit of log lines that the network can cause: how many lines it lets
// through, and what the next line says about the ones it left out.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/log_limit.hpp"
#include "support/log_capture.hpp"

namespace glw {
namespace {

constexpr std::uint64_t SEC = 1'000'000;

TEST(LogLimiter, ANewLineCountsWhatWasLeftOutSinceTheLineBeforeIt) {
  struct Case {
    const char* name;
    std::uint32_t budget;
    std::vector<std::uint64_t> times;
    std::vector<std::optional<std::uint64_t>> admitted;  // per time: left out, or nothing
  } cases[] = {
      {"one a second", 1, {0, 1, 2, SEC, SEC + 1}, {0, {}, {}, 2, {}}},
      {"a later window reports nothing new", 1, {0, 1, SEC, 2 * SEC, 3 * SEC + 5}, {0, {}, 1, 0, 0}},
      {"a count long past is still reported", 1, {0, 1, 2, 3, 600 * SEC}, {0, {}, {}, {}, 3}},
      {"a budget of three", 3, {0, 1, 2, 3, 4, SEC + 10, SEC + 11}, {0, 0, 0, {}, {}, 2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogLimiter limiter(c.budget);
    for (std::size_t i = 0; i < c.times.size(); ++i) EXPECT_EQ(limiter.admit(c.times[i]), c.admitted[i]) << i;
  }
}

TEST(LogLimiter, TheNoteOnLeftOutLinesSaysWhatItCounts) {
  test::LogCapture log(LogLevel::Info);
  const auto line = [](std::uint64_t now) { GLW_LOG_LIMITED(LogLevel::Info, 1, now, "peer said {}", now); };
  line(0);
  line(10);
  line(20);
  line(600 * SEC);  // ten minutes later: the two it left out were not in the last second
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "peer said 0");
  EXPECT_EQ(lines[1].text, "peer said 600000000 … and 2 more since the last line");
}

}  // namespace
}  // namespace glw
