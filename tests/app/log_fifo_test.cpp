// A FIFO at the name the new log file is about to take is passed over like any file there:
// the logger neither waits on it nor writes into it, and takes the next name.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/log.hpp"
#include "base/version.hpp"
#include "platform/system.hpp"
#include "support/blocking_fifo.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
std::string log_base_name(const LocalTime& t) {
  return fmt::format("glw_{:04}{:02}{:02}_{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

TEST(LogFileName, AFifoAtTheNameIsPassedOver) {
  test::TempDir dir;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const fs::path folder = dir / std::to_string(attempt);
    fs::create_directories(folder);
    const std::string base = log_base_name(local_time());
    const fs::path fifo = folder / (base + ".log");
    ASSERT_TRUE(test::make_fifo(fifo));
    Logger::Config config;
    config.folder = folder;
    config.version = std::string(APP_VERSION);
    config.echo = false;
    config.flush_budget = std::chrono::minutes(1);
    std::shared_ptr<Logger> logger;
    EXPECT_TRUE(test::returns_without_waiting_on({fifo}, [&] {
      if (auto made = Logger::create(config)) logger = *made;
    })) << "the logger waited on the FIFO";
    ASSERT_NE(logger, nullptr);
    if (log_base_name(local_time()) != base) continue;  // the clock ticked over: another name is fine
    EXPECT_TRUE(fs::is_fifo(fifo));
    ASSERT_TRUE(logger->file_path().has_value());
    EXPECT_EQ(*logger->file_path(), folder / (base + "_2.log"));
    EXPECT_TRUE(logger->flush());
    EXPECT_EQ(test::read_text(*logger->file_path()).rfind("glintway ", 0), 0u);
    return;
  }
  FAIL() << "the clock ticked over at every try";
}
#endif

}  // namespace
}  // namespace glw
