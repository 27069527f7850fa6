// The standard streams at the start: a standard handle or descriptor that is not open must never
// become one the program opens later, or the console copy of the log would write into that.
#include <gtest/gtest.h>

#include "platform/process_setup.hpp"
#include "platform/system.hpp"
#include "support/test_env.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#endif

namespace glw {
namespace {

#ifdef _WIN32
// A starter hands over as standard error a handle value that is not open here. Windows hands
// freed values out again, so the next file the program opens would otherwise be "standard error".
TEST(StandardStreams, AStandardHandleThatIsNotOpenIsDropped) {
  test::TempDir dir;
  const HANDLE saved_err = GetStdHandle(STD_ERROR_HANDLE);
  const HANDLE saved_out = GetStdHandle(STD_OUTPUT_HANDLE);
  auto create = [](const std::filesystem::path& path) {
    return CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const HANDLE kept = create(dir / "kept.txt");  // an open one stays as it is
  SetStdHandle(STD_OUTPUT_HANDLE, kept);
  const HANDLE gone = create(dir / "gone.txt");
  ASSERT_NE(gone, INVALID_HANDLE_VALUE);
  CloseHandle(gone);
  SetStdHandle(STD_ERROR_HANDLE, gone);

  prepare_standard_streams();
  const HANDLE err_after = GetStdHandle(STD_ERROR_HANDLE);
  const HANDLE out_after = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE log_file = create(dir / "log.txt");  // likely the freed value again
  const bool reused = log_file == gone;
  write_stderr("misdirected\n");
  CloseHandle(log_file);
  SetStdHandle(STD_ERROR_HANDLE, saved_err);
  SetStdHandle(STD_OUTPUT_HANDLE, saved_out);
  CloseHandle(kept);

  EXPECT_EQ(err_after, nullptr);
  EXPECT_EQ(out_after, kept);
  EXPECT_EQ(test::read_text(dir / "log.txt"), "") << "standard error wrote into a file opened later"
                                                  << (reused ? " (it took the freed value)" : "");
}
#else
// A closed standard descriptor becomes /dev/null before anything can take its number.
TEST(StandardStreams, AClosedStandardDescriptorBecomesDevNull) {
  test::TempDir dir;
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ::close(STDERR_FILENO);
  prepare_standard_streams();
  std::error_code ec;
  const auto err_target = std::filesystem::read_symlink("/proc/self/fd/2", ec);
  const int next = ::open((dir / "log.txt").c_str(), O_WRONLY | O_CREAT, 0600);
  write_stderr("misdirected\n");
  ::close(next);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_EQ(err_target.string(), "/dev/null") << ec.message();
  EXPECT_EQ(test::read_text(dir / "log.txt"), "") << "standard error wrote into a file opened later";
}

// A console reader that goes away: the write fails (EPIPE) and the process goes on.
TEST(StandardStreams, AWriteIntoAPipeWithoutReaderFailsInsteadOfEndingTheProcess) {
  prepare_standard_streams();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  errno = 0;
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_NE(now.sa_handler, SIG_IGN) << "an ignored SIGPIPE would stay ignored in programs started from here";
}
#endif

}  // namespace
}  // namespace glw
