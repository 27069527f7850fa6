// glintway's entry point: the start-up steps, then the mode the command line asks for.
#include "app/entry.hpp"

namespace {

// Modes whose parts are not in this build end at once with an error (exit code 1).
glw::ModeResult not_built(const char* what) { return std::unexpected(std::string(what) + " is not part of this build yet"); }

}  // namespace

int main(int argc, char** argv) {
  glw::ModeRunners modes;
  modes.tray = [](const glw::Settings&, glw::SingleInstance&) { return not_built("the tray app"); };
  modes.host = [](const glw::HostOptions&, std::atomic<std::uint8_t>&) { return not_built("sharing (host mode)"); };
  modes.viewer = [](const glw::ViewerOptions&, std::atomic<std::uint8_t>&) { return not_built("the viewer"); };
  return glw::run_program(argc, argv, modes);
}
