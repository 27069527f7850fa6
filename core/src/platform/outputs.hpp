#pragma once
// The desktop's monitors as the program numbers them: DXGI's order of hardware adapters and
// their desktop outputs on Windows, RandR's outputs on Linux. A monitor's place in this list
// is its number everywhere (command line, settings, logs).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gpu_error.hpp"

namespace glw {

inline constexpr std::uint32_t NVIDIA_VENDOR_ID = 0x10DE;

struct DesktopRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const DesktopRect&, const DesktopRect&) = default;
};

// The backend's own handles of one monitor (its DXGI adapter and output on Windows).
struct PlatformOutput;

struct OutputInfo {
  std::string gdi_name;             // "\\.\DISPLAY1"; the RandR output name on Linux
  std::string adapter_description;  // as the driver names the adapter
  std::shared_ptr<const PlatformOutput> platform;
  std::size_t index = 0;
  DesktopRect rect;
  std::uint32_t vendor_id = 0;  // 0x10DE for NVIDIA
  bool hdr = false;             // desktop in the HDR10 colour space
};

// Every desktop monitor in order (backend).
std::expected<std::vector<OutputInfo>, DeviceError> enumerate_outputs();

// The requested monitor, or without a request the primary one (desktop origin at 0,0; else
// the first). NoSuchMonitor names the index and how many were found.
std::expected<OutputInfo, DeviceError> select_from(std::vector<OutputInfo> outputs, std::optional<std::size_t> monitor);
std::expected<OutputInfo, DeviceError> select_output(std::optional<std::size_t> monitor);

// NotNvidia for a monitor driven by another vendor's adapter.
std::expected<void, DeviceError> require_nvidia(const OutputInfo& output);

}  // namespace glw
