/*
 * Reads and writes config.ini. parse_config starts from the defaults and overrides each key whose
 * value passes its check, collecting a capped list of warnings for the rest. read_config_file adds
 * a size-limited read, a UTF-8 check and path prefixes on the warnings, while load_settings and
 * save_settings resolve the path under the data directory. render_config writes every key in a
 * fixed order, so a file it wrote parses back to the same Settings, and write_config_file replaces
 * the whole file through a temporary name unique to the process.
 */
#include "app/settings.hpp"

#include <fmt/format.h>

#include <new>
#include <system_error>

#include "base/text.hpp"
#include "base/utf.hpp"
#include "base/whole_number.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace glw {
namespace {

// A real config.ini is under a kilobyte; more than this is not a settings file.
constexpr std::size_t CONFIG_READ_LIMIT = 1 << 20;
// Warnings kept from one file; the rest are only counted.
constexpr std::size_t MAX_CONFIG_WARNINGS = 100;

template <class T>
std::optional<T> whole_in(std::string_view value, std::uint64_t lo, std::uint64_t hi) {
  // The range is checked on the 64-bit value before the narrowing cast, so a port of 70000 is
  // refused rather than wrapped to 4464.
  const auto v = parse_whole_u64(value);
  if (!v || *v < lo || *v > hi) return std::nullopt;
  return static_cast<T>(*v);
}

std::optional<bool> flag(std::string_view value) {
  if (value == "0") return false;
  if (value == "1") return true;
  return std::nullopt;
}

std::optional<LanguageChoice> language(std::string_view value) {
  if (value.empty() || equals_ignore_ascii_case(value, "system")) return LanguageChoice::FollowWindows;
  if (equals_ignore_ascii_case(value, "en")) return LanguageChoice::English;
  if (equals_ignore_ascii_case(value, "zh")) return LanguageChoice::Chinese;
  return std::nullopt;
}

// Applies one key; false when the value is not accepted. Unknown keys count as applied.
bool apply(Settings& s, std::string_view key, std::string_view value) {
  // Assigns only when the parser returned a value, so a rejected value leaves the field as it was,
  // which is the default when called from parse_config.
  auto set = [](auto& field, auto parsed) {
    if (!parsed) return false;
    field = *parsed;
    return true;
  };
  if (key == "monitor") return set(s.monitor, whole_in<std::size_t>(value, 0, 63));
  if (key == "fps_cap") return set(s.fps_cap, whole_in<std::uint32_t>(value, 1, 480));
  if (key == "bitrate_kbps") {
    // 0 means automatic. Any other value must fall in 2000..500000, so 1000 gets a warning and
    // does not become automatic.
    if (value == "0") {
      s.bitrate_kbps.reset();
      return true;
    }
    auto v = whole_in<std::uint32_t>(value, 2000, 500000);
    if (!v) return false;
    s.bitrate_kbps = *v;
    return true;
  }
  // Codec and chroma each have a single choice: the value is only checked, and anything else is
  // reported as invalid while the field keeps that choice.
  if (key == "codec") return equals_ignore_ascii_case(value, "hevc");
  if (key == "chroma") return value == "420";
  if (key == "port") return set(s.port, whole_in<std::uint16_t>(value, 1, 65535));
  if (key == "vsync") return set(s.vsync, flag(value));
  if (key == "log_level") return set(s.log_level, parse_log_level(value));
  if (key == "lang") return set(s.lang, language(value));
  if (key == "fec_percent") return set(s.fec_percent, whole_in<std::uint8_t>(value, 0, 50));
  if (key == "max_bitrate_kbps") return set(s.max_bitrate_kbps, whole_in<std::uint32_t>(value, 0, 500000));
  if (key == "audio") return set(s.audio, flag(value));
  // An empty value clears the exclusion; any other text is stored as given, without a check.
  if (key == "audio_exclude") {
    if (value.empty()) s.audio_exclude.reset();
    else s.audio_exclude = std::string(value);
    return true;
  }
  if (key == "volume") return set(s.volume, whole_in<std::uint8_t>(value, 0, 100));
  // Unknown keys pass silently, so a file with keys this code does not know still loads without
  // warnings.
  return true;
}

// A value never carries a line break or another control character into the file.
std::string file_safe(std::string_view value) {
  std::string out;
  // Drops bytes below 0x20 and 0x7F. Bytes from 0x80 up pass, so multi-byte UTF-8 characters stay
  // whole.
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) out.push_back(c);
  }
  return out;
}

}  // namespace

std::string_view language_choice_name(LanguageChoice choice) {
  switch (choice) {
    case LanguageChoice::English: return "en";
    case LanguageChoice::Chinese: return "zh";
    case LanguageChoice::FollowWindows: return "system";
  }
  return "system";
}

std::optional<std::filesystem::path> config_path() {
  auto dir = data_dir();
  if (!dir) return std::nullopt;
  return *dir / "config.ini";
}

// Line numbers count every physical line, blank and comment lines included, so they match what an
// editor shows.
LoadedSettings parse_config(std::string_view text) {
  LoadedSettings out;
  std::size_t unlisted = 0;
  // make_text is a callable, so nothing is formatted once the list is full.
  auto warn = [&](auto make_text) {
    if (out.warnings.size() < MAX_CONFIG_WARNINGS) out.warnings.push_back(make_text());
    else ++unlisted;
  };
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // byte-order mark of some editors
  std::size_t number = 0;
  while (!text.empty()) {
    // A last line with no newline is still read, because remove_prefix then takes the rest of the
    // text.
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    ++number;
    // Strips the CR of CRLF endings. A line is a comment only when # is its first non-space
    // character, so a # after a value is part of that value.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_unicode_space(line);
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
      warn([&] { return fmt::format("line {}: not `key = value`", number); });
      continue;
    }
    // Splits at the first =, so a value may itself contain =. A line such as = 5 gives an empty
    // key, which apply ignores like any unknown key.
    const auto key = trim_unicode_space(line.substr(0, eq));
    const auto value = trim_unicode_space(line.substr(eq + 1));
    if (!apply(out.settings, key, value))
      warn([&] {
        return fmt::format("line {}: `{} = {}` is not a valid value; using the default", number, key, value);
      });
  }
  // For example, 130 bad lines give 100 warnings plus one line saying 30 more, so the list never
  // exceeds 101 entries.
  if (unlisted != 0) out.warnings.push_back(fmt::format("\u2026 and {} more", unlisted));
  return out;
}

LoadedSettings read_config_file(const std::filesystem::path& path) {
  try {
    const std::string shown = path_to_utf8(path);
    auto read = read_regular_file(path, CONFIG_READ_LIMIT);
    if (!read) {
      if (read.error().not_found()) return {};
      return {{}, {fmt::format("reading {}: {}", shown, read.error().text)}};
    }
    std::string_view text = read->bytes;
    std::vector<std::string> first;
    if (read->more) {
      // Whole lines only: the cut may split a line or a character.
      const auto lf = text.rfind('\n');
      // Cuts back to the last newline. A file over the limit with no newline in its first MiB
      // parses as empty.
      text = lf == std::string_view::npos ? std::string_view() : text.substr(0, lf + 1);
      first.push_back(fmt::format("reading {}: larger than 1 MiB; only its first 1 MiB is read", shown));
    }
    // Invalid UTF-8 anywhere means no line is applied: the result is the defaults with one
    // warning.
    if (!is_valid_utf8(text)) return {{}, {fmt::format("reading {}: stream did not contain valid UTF-8", shown)}};
    LoadedSettings parsed = parse_config(text);
    // The path goes in front of each parser warning. The read warnings above already begin with
    // reading and the path, the form reread_config_file looks for.
    for (auto& w : parsed.warnings) w = fmt::format("{}: {}", shown, w);
    parsed.warnings.insert(parsed.warnings.begin(), first.begin(), first.end());
    return parsed;
  } catch (const std::bad_alloc&) {
    // Loading never ends start-up: without memory for the file, the defaults.
    LoadedSettings defaults;
    // Even this one warning may fail to allocate; the defaults then come back with no warning.
    try {
      defaults.warnings.push_back("reading config.ini: out of memory");
    } catch (const std::bad_alloc&) {
    }
    return defaults;
  }
}

LoadedSettings load_settings() {
  auto path = config_path();
  if (!path) return {{}, {"LOCALAPPDATA is not set"}};
  return read_config_file(*path);
}

std::string render_config(const Settings& s) {
  std::string out;
  out += "# glintway settings, rewritten when they change in the app.\n";
  out += "# A value that does not parse or is out of range falls back to its default.\n";
  out += "\n";
  auto line = [&out](std::string_view key, auto value) { out += fmt::format("{} = {}\n", key, value); };
  line("monitor", s.monitor);
  line("fps_cap", s.fps_cap);
  line("bitrate_kbps", s.bitrate_kbps.value_or(0));
  line("codec", "hevc");
  line("chroma", "420");
  line("port", s.port);
  line("vsync", s.vsync ? "1" : "0");
  line("log_level", log_level_config_name(s.log_level));
  line("lang", language_choice_name(s.lang));
  line("fec_percent", static_cast<unsigned>(s.fec_percent));
  line("max_bitrate_kbps", s.max_bitrate_kbps);
  line("audio", s.audio ? "1" : "0");
  // No exclusion is written as an empty value, which reads back as none. Control characters are
  // dropped so the value cannot start a new line.
  line("audio_exclude", file_safe(s.audio_exclude.value_or("")));
  line("volume", static_cast<unsigned>(s.volume));
  return out;
}

IoResult<void> write_config_file(const Settings& settings, const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(io_error_at(path.parent_path(), io_error_from_std(ec)));
  }
  // One temporary name per process, so two saving processes never share a half-written file.
  return replace_file(path, render_config(settings), fmt::format(".{}.tmp", current_process_id()));
}

IoResult<void> save_settings(const Settings& settings) {
  auto path = config_path();
  if (!path) return std::unexpected(IoError::other("LOCALAPPDATA is not set"));
  return write_config_file(settings, *path);
}

}  // namespace glw
