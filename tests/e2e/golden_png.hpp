#pragma once
// Compares a snapshot the program wrote with a reviewed golden picture kept in
// tests/e2e/golden/<name>.png. Rectangles that legitimately change from run to run (a spinner,
// a port number) are masked out. With GLW_UPDATE_GOLDENS=1 the snapshot becomes the golden
// instead (compressed; review it by eye before committing).
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace glw::test {

struct MaskRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

struct RgbaPicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

inline std::filesystem::path golden_dir() { return std::filesystem::path(GLW_GOLDEN_DIR); }

// Any PNG (compressed or not) as 8-bit RGBA; nothing when it cannot be read.
inline std::optional<RgbaPicture> read_png_rgba(const std::filesystem::path& path, std::string* why = nullptr) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    if (why != nullptr) *why = image.message;
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaPicture picture{static_cast<int>(image.width), static_cast<int>(image.height),
                      std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) == 0) {
    if (why != nullptr) *why = image.message;
    png_image_free(&image);
    return std::nullopt;
  }
  return picture;
}

inline bool write_png_rgba(const RgbaPicture& picture, const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, picture.rgba.data(), 0, nullptr) != 0;
}

// Passes when every unmasked pixel of the snapshot is within `tolerance` of the golden's on
// every channel. On a mismatch the snapshot is kept beside the test's output for review.
inline testing::AssertionResult matches_golden(const std::filesystem::path& snapshot, const std::string& name,
                                               const std::vector<MaskRect>& masks = {}, int tolerance = 2) {
  std::string why;
  const auto got = read_png_rgba(snapshot, &why);
  if (!got) return testing::AssertionFailure() << "cannot read snapshot " << snapshot << ": " << why;
  const auto golden_path = golden_dir() / (name + ".png");
  if (const char* update = std::getenv("GLW_UPDATE_GOLDENS"); update != nullptr && std::string(update) == "1") {
    std::filesystem::create_directories(golden_dir());
    if (!write_png_rgba(*got, golden_path)) return testing::AssertionFailure() << "cannot write " << golden_path;
    return testing::AssertionSuccess() << "golden " << golden_path << " rewritten";
  }
  const auto want = read_png_rgba(golden_path, &why);
  if (!want) return testing::AssertionFailure() << "cannot read golden " << golden_path << ": " << why;
  if (got->width != want->width || got->height != want->height) {
    return testing::AssertionFailure() << name << ": snapshot is " << got->width << "x" << got->height
                                       << ", golden " << want->width << "x" << want->height;
  }
  long bad = 0;
  int first_x = -1, first_y = -1;
  for (int y = 0; y < got->height; ++y) {
    for (int x = 0; x < got->width; ++x) {
      bool masked = false;
      for (const auto& m : masks) masked = masked || m.contains(x, y);
      if (masked) continue;
      const std::size_t i = (static_cast<std::size_t>(y) * got->width + x) * 4;
      for (int c = 0; c < 4; ++c) {
        if (std::abs(int{got->rgba[i + c]} - int{want->rgba[i + c]}) > tolerance) {
          if (bad++ == 0) first_x = x, first_y = y;
          break;
        }
      }
    }
  }
  if (bad == 0) return testing::AssertionSuccess();
  const char* keep = std::getenv("GLW_SNAPSHOT_DIR");
  std::string kept;
  if (keep != nullptr) {
    std::filesystem::create_directories(keep);
    const auto to = std::filesystem::path(keep) / (name + ".mismatch.png");
    std::error_code ec;
    std::filesystem::copy_file(snapshot, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) kept = " (snapshot kept as " + to.string() + ")";
  }
  return testing::AssertionFailure() << name << ": " << bad << " pixels differ from the golden, the first at ("
                                     << first_x << ", " << first_y << ")" << kept;
}

}  // namespace glw::test
