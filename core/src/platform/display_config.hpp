#pragma once
// Facts about a monitor that DXGI does not give, from the display configuration: its native
// (preferred) resolution and, on an HDR desktop, the SDR white level Windows applies. Every
// failure is "no answer"; callers fall back.
#include <cstdint>
#include <optional>
#include <string_view>

namespace glw {

// How a monitor's panel is turned on the desktop, clockwise.
enum class Rotation : std::uint8_t { Identity, Rotate90, Rotate180, Rotate270 };

// The active display path whose source is a monitor's GDI device name.
struct DisplayPath {
  Rotation rotation = Rotation::Identity;
  friend bool operator==(const DisplayPath&, const DisplayPath&) = default;
};

struct ModeSize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const ModeSize&, const ModeSize&) = default;
};

// Backend queries, by GDI device name (RandR output name on Linux).
std::optional<DisplayPath> find_display_path(std::string_view gdi_name);
std::optional<ModeSize> native_mode_size(std::string_view gdi_name);
// SDR white as a multiple of 80 nits (1.0 = 80 nits); nothing where Windows gives none.
std::optional<float> query_sdr_white_level(std::string_view gdi_name);

// Pure parts, shared by the backends.
// Equal length and equal after folding ASCII letters.
bool gdi_names_match(std::string_view reported, std::string_view wanted);
// The panel's preferred size turned to desktop orientation; nothing for a 0 dimension.
std::optional<ModeSize> oriented_mode_size(std::uint32_t width, std::uint32_t height, Rotation rotation);
// Windows reports thousandths of 80 nits; 0 means no answer, and it saturates at 65.535.
std::optional<float> sdr_white_level_from_raw(std::uint32_t level);

}  // namespace glw
