// A span of a viewer's reports: a lost count that falls back takes back what it added, also
// across the end of a span, and a span never shows less than nothing or more than everything.
#include <gtest/gtest.h>

#include <vector>

#include "host/loss_tally.hpp"

namespace glw {
namespace {

TEST(LossTally, AFallTakesBackTheRiseBeforeItEvenInTheNextSpan) {
  struct Report {
    std::uint32_t datagrams;
    std::int32_t lost_change;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<Report>> spans;  // the reports of each span, closed one after another
    std::vector<std::uint32_t> per_mille;    // what each span shows
  };
  const Case cases[] = {
      {"a rise and its fall in one span", {{{1000, 15}, {1000, -5}}}, {5}},
      {"the rise closes a span, the fall opens the next", {{{1000, 15}}, {{1000, -5}}, {{1000, 10}}}, {15, 0, 5}},
      {"a fall larger than the next span's losses carries on", {{{1000, 20}}, {{1000, -15}, {1000, 5}}, {{1000, 10}}},
       {20, 0, 0}},
      {"more lost than sent shows everything", {{{10, 30}}}, {1000}},
      {"nothing reported shows nothing", {{}}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LossTally span;
    std::vector<std::uint32_t> shown;
    for (const auto& reports : c.spans) {
      for (const auto& r : reports) span.add(r.datagrams, r.lost_change);
      shown.push_back(span.per_mille());
      span.restart();
    }
    EXPECT_EQ(shown, c.per_mille);
  }
}

}  // namespace
}  // namespace glw
