#pragma once
// The smallest real window the GUI surface tests need (SDL on Linux, Win32 on Windows).
#include <cstdint>
#include <memory>
#include <string>

#include "platform/gui_surface.hpp"

namespace glw::test {

class TestWindow {
 public:
  virtual ~TestWindow() = default;
  virtual NativeWindow native() = 0;
  // The display's DPI / 96.
  virtual float pixels_per_point() = 0;
  virtual void pump() = 0;
};

// A window with a client area of width x height pixels; nothing when no display is there
// (the reason in `why`).
std::unique_ptr<TestWindow> open_test_window(std::uint32_t width, std::uint32_t height, std::string& why);

}  // namespace glw::test
