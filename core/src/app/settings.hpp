#pragma once
// config.ini: the user's persistent settings, "key = value" lines with "#" comments.
// Loading never fails (every bad value falls back to its default with a warning);
// saving rewrites the whole file through a temporary file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_level.hpp"
#include "base/io_error.hpp"

namespace glw {

enum class LanguageChoice : std::uint8_t { English = 0, Chinese = 1, FollowWindows = 2 };
enum class Codec : std::uint8_t { Hevc };
enum class Chroma : std::uint8_t { Yuv420 };

struct Settings {
  std::size_t monitor = 0;
  std::uint32_t fps_cap = 144;
  std::optional<std::uint32_t> bitrate_kbps;  // none = automatic
  Codec codec = Codec::Hevc;
  Chroma chroma = Chroma::Yuv420;
  std::uint16_t port = 47777;
  bool vsync = false;
  LogLevel log_level = LogLevel::Info;
  LanguageChoice lang = LanguageChoice::FollowWindows;
  std::uint8_t fec_percent = 10;
  std::uint32_t max_bitrate_kbps = 0;  // 0 = no cap
  bool audio = true;
  std::optional<std::string> audio_exclude;  // a program's file name
  std::uint8_t volume = 100;

  friend bool operator==(const Settings&, const Settings&) = default;
};

struct LoadedSettings {
  Settings settings;
  std::vector<std::string> warnings;
};

std::optional<std::filesystem::path> config_path();
LoadedSettings load_settings();
LoadedSettings read_config_file(const std::filesystem::path& path);
LoadedSettings parse_config(std::string_view text);
std::string render_config(const Settings& settings);
IoResult<void> write_config_file(const Settings& settings, const std::filesystem::path& path);
IoResult<void> save_settings(const Settings& settings);

std::string_view language_choice_name(LanguageChoice choice);  // "en", "zh", "system"

}  // namespace glw
