/*
 * Finds a monitor by its GDI device name among the active display paths and answers three
 * questions about it: the rotation of its path, its preferred mode size oriented by that rotation,
 * and its SDR white level. Each public query enumerates the active paths afresh through
 * find_path_info. It then sends DisplayConfigGetDeviceInfo a request whose header fill_header
 * builds from the path's target. Any failing call yields an empty optional.
 */
#include <windows.h>

#include <vector>

#include "platform/display_config.hpp"
#include "platform/win/wide.hpp"

namespace glw {

namespace {

// Identity, unspecified and any unknown rotation value all map to Rotation::Identity.
Rotation rotation_of(DISPLAYCONFIG_ROTATION rotation) {
  switch (rotation) {
    case DISPLAYCONFIG_ROTATION_ROTATE90: return Rotation::Rotate90;
    case DISPLAYCONFIG_ROTATION_ROTATE180: return Rotation::Rotate180;
    case DISPLAYCONFIG_ROTATION_ROTATE270: return Rotation::Rotate270;
    default: return Rotation::Identity;
  }
}

template <class Request>
void fill_header(Request& request, DISPLAYCONFIG_DEVICE_INFO_TYPE type, std::uint32_t low, std::int32_t high,
                 std::uint32_t id) {
  request.header.type = type;
  // The header size tells DisplayConfigGetDeviceInfo which request struct it received, so the size
  // is taken from the concrete Request type.
  request.header.size = sizeof(Request);
  request.header.adapterId.LowPart = low;
  request.header.adapterId.HighPart = high;
  request.header.id = id;
}

// The active path whose source is the named monitor, as the display configuration gives it.
std::optional<DISPLAYCONFIG_PATH_INFO> find_path_info(std::string_view gdi_name) {
  UINT32 path_count = 0;
  UINT32 mode_count = 0;
  if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Both buffers are sized from the counts the first call reported.
  std::vector<DISPLAYCONFIG_PATH_INFO> paths(path_count);
  std::vector<DISPLAYCONFIG_MODE_INFO> modes(mode_count);
  // A configuration that grew between the two calls gives no answer; no retry.
  if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count, modes.data(), nullptr) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // QueryDisplayConfig writes back how many paths it filled, which can be fewer than the buffer
  // holds; taking the minimum keeps the loop inside both limits.
  const std::size_t count = std::min<std::size_t>(path_count, paths.size());
  for (std::size_t i = 0; i < count; ++i) {
    DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
    // The source name is requested with the path's source adapter and id, whereas the other
    // queries use the path's target.
    fill_header(source, DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME, paths[i].sourceInfo.adapterId.LowPart,
                paths[i].sourceInfo.adapterId.HighPart, paths[i].sourceInfo.id);
    if (DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS) continue;
    std::size_t len = 0;
    while (len < CCHDEVICENAME && source.viewGdiDeviceName[len] != 0) ++len;
    // The name is measured up to its first NUL but never past CCHDEVICENAME, so an unterminated
    // array is not read out of bounds.
    if (gdi_names_match(win::narrow(std::wstring_view(source.viewGdiDeviceName, len)), gdi_name)) {
      // When several active paths share the matching source, only the first one found is used.
      return paths[i];
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<DisplayPath> find_display_path(std::string_view gdi_name) {
  const auto path = find_path_info(gdi_name);
  if (!path) return std::nullopt;
  return DisplayPath{rotation_of(path->targetInfo.rotation)};
}

std::optional<ModeSize> native_mode_size(std::string_view gdi_name) {
  const auto path = find_path_info(gdi_name);
  if (!path) return std::nullopt;
  DISPLAYCONFIG_TARGET_PREFERRED_MODE preferred{};
  fill_header(preferred, DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_PREFERRED_MODE, path->targetInfo.adapterId.LowPart,
              path->targetInfo.adapterId.HighPart, path->targetInfo.id);
  if (DisplayConfigGetDeviceInfo(&preferred.header) != ERROR_SUCCESS) return std::nullopt;
  // The preferred mode is the target's native size; oriented_mode_size receives the current
  // rotation so the size follows how the desktop is turned.
  return oriented_mode_size(preferred.width, preferred.height, rotation_of(path->targetInfo.rotation));
}

std::optional<float> query_sdr_white_level(std::string_view gdi_name) {
  const auto path = find_path_info(gdi_name);
  if (!path) return std::nullopt;
  DISPLAYCONFIG_SDR_WHITE_LEVEL level{};
  fill_header(level, DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL, path->targetInfo.adapterId.LowPart,
              path->targetInfo.adapterId.HighPart, path->targetInfo.id);
  if (DisplayConfigGetDeviceInfo(&level.header) != ERROR_SUCCESS) return std::nullopt;
  // The raw level is handed to sdr_white_level_from_raw unchanged.
  return sdr_white_level_from_raw(level.SDRWhiteLevel);
}

// fill_header writes sizeof(Request) into the header, so these checks stop the build if the SDK's
// layout for these request structs differs.
static_assert(sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME) == 84);
static_assert(sizeof(DISPLAYCONFIG_TARGET_PREFERRED_MODE) == 80);
static_assert(sizeof(DISPLAYCONFIG_SDR_WHITE_LEVEL) == 24);

}  // namespace glw
