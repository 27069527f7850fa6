// The main of every test program: GoogleTest's own, plus a note of the test that is running.
//
// With GLW_TEST_RUNNING naming a file, each test's name is written there as it starts, and
// replaced when it ends. scripts/test_deadline.py sets it and prints the file when it kills a
// program at its deadline: a brief run prints nothing per test, and under Wine the output is
// held until the program ends, so without the note a hang would not say which test hung.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

class RunningTestNote : public testing::EmptyTestEventListener {
 public:
  explicit RunningTestNote(std::string path) : path_(std::move(path)) {}

  void OnTestIterationStart(const testing::UnitTest&, int iteration) override { iteration_ = iteration; }
  void OnTestStart(const testing::TestInfo& test) override { write("running", test); }
  void OnTestEnd(const testing::TestInfo& test) override { write("between tests; the last to end was", test); }

 private:
  void write(const char* what, const testing::TestInfo& test) const {
    // Rewritten whole each time, so that the file holds only the latest state.
    std::FILE* file = std::fopen(path_.c_str(), "w");
    if (!file) return;
    std::fprintf(file, "%s %s.%s", what, test.test_suite_name(), test.name());
    if (iteration_ > 0) std::fprintf(file, " (repetition %d)", iteration_ + 1);
    std::fputc('\n', file);
    std::fclose(file);
  }

  std::string path_;
  int iteration_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (const char* path = std::getenv("GLW_TEST_RUNNING"); path && *path)
    testing::UnitTest::GetInstance()->listeners().Append(new RunningTestNote(path));
  return RUN_ALL_TESTS();
}
