/*
 * Reads the snapshot folder setting and writes snapshot PNGs. write_snapshot makes an opaque copy
 * of the pixels, encodes it with encode_png, writes it to path.tmp and then renames that file over
 * path, naming the failing file in any error.
 */
#include "media/snapshot.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "media/png.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace glw {

const std::optional<std::filesystem::path>& snapshot_dir() {
  // A function-local static, so the variable is read on the first call only; an empty value counts
  // as unset.
  static const std::optional<std::filesystem::path> dir = []() -> std::optional<std::filesystem::path> {
    auto value = env_var("GLW_SNAPSHOT_DIR");
    if (!value || value->empty()) return std::nullopt;
    return std::filesystem::path(*value);
  }();
  return dir;
}

IoResult<void> write_snapshot(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                              std::span<const std::uint8_t> rgba) {
  // Opaque: whatever alpha the back buffer holds, the picture is what the screen shows.
  std::vector<std::uint8_t> opaque(rgba.size());
  if (!rgba.empty()) std::memcpy(opaque.data(), rgba.data(), rgba.size());
  // Sets byte 3 of every four, which is each pixel's alpha, to 255 on the copy and leaves the
  // caller's span unchanged.
  for (std::uint8_t *p = opaque.data() + 3, *end = opaque.data() + opaque.size(); p < end; p += 4) *p = 255;
  auto png = encode_png(width, height, opaque);
  if (!png) return std::unexpected(png.error());
  std::filesystem::path temp = path;
  temp += ".tmp";
  {
    auto file = create_file(temp, CreateMode::Fresh);
    if (!file) return std::unexpected(io_error_at(temp, file.error()));
    auto written = file->write_all(std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
    if (!written) return std::unexpected(io_error_at(temp, written.error()));
  }
  if (auto renamed = rename_over(temp, path); !renamed) return std::unexpected(io_error_at(path, renamed.error()));
  return {};
}

}  // namespace glw
