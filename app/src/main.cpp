// glintway's entry point: settings, logging, then the mode the command line asks for.
#include <cstdio>

#include "app/log.hpp"
#include "app/settings.hpp"
#include "base/version.hpp"

int main() {
  auto loaded = glw::load_settings();
  glw::LogOptions options;
  options.level = loaded.settings.log_level;
  options.version = std::string(glw::APP_VERSION);
  auto log_file = glw::init_logging(options);
  if (!log_file) {
    std::fprintf(stderr, "logging: %s\n", log_file.error().text.c_str());
  } else if (!*log_file) {
    GLW_INFO("no log file; logging to the console only");
  }
  for (const auto& warning : loaded.warnings) GLW_WARN("config: {}", warning);
  GLW_ERROR("host and viewer modes are not available in this build yet");
  glw::flush_log();
  return 1;
}
