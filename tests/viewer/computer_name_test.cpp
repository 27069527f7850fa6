/*
 * Checks that computer_name takes the COMPUTERNAME variable first and, outside Windows, falls back
 * to a non-empty host name, then puts the variable back as it was, or removes it if it was unset
 * before.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/computer_name.hpp"

namespace glw {
namespace {

#ifdef _WIN32
// _putenv_s with an empty value removes the variable, so passing null unsets it here too.
void set_env(const char* name, const char* value) { _putenv_s(name, value ? value : ""); }
#else
void set_env(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}
#endif

TEST(ComputerName, ComesFromComputerNameFirst) {
  const char* old = std::getenv("COMPUTERNAME");
  // Copied before any change, because setting the variable can invalidate the pointer getenv
  // returned.
  const std::string saved = old ? old : "";
  const bool had = old != nullptr;
  set_env("COMPUTERNAME", "DESK-7");
  EXPECT_EQ(computer_name(), "DESK-7");
#ifndef _WIN32
  // Without it, the host name.
  set_env("COMPUTERNAME", nullptr);
  const auto name = computer_name();
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->empty());
#endif
  // Restores the earlier value, or removes the variable if it had none.
  set_env("COMPUTERNAME", had ? saved.c_str() : nullptr);
}

}  // namespace
}  // namespace glw
