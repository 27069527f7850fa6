#include "crypto/gcrypt_init.hpp"

#include <gcrypt.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "base/log.hpp"
#include "platform/system.hpp"

namespace glw {

namespace {

bool initialise() {
  if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
    const std::string text = fmt::format("libgcrypt {} is older than the {} this program was built with",
                                         gcry_check_version(nullptr), GCRYPT_VERSION);
    // Through the log, whose crash report the abort flushes: a console nobody reads must not
    // keep the process from ending. Without a logger, straight to standard error.
    if (log_enabled(LogLevel::Error)) GLW_ERROR("{}", text);
    else write_stderr(text + "\n");
    std::abort();
  }
  // Keys live in our own memory; libgcrypt's locked pool would only warn about missing
  // privileges. The random pool is never used: bytes come from the system seam.
  // Another library in the process may have finished the initialisation already.
  if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) == 0) {
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
  return true;
}

}  // namespace

void init_gcrypt() {
  static const bool done = initialise();
  (void)done;
}

}  // namespace glw
