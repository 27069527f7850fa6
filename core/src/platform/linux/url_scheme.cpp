#include <fmt/format.h>

#include <optional>
#include <system_error>

#include "base/utf.hpp"
#include "platform/detail/url_scheme_texts.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "platform/url_scheme.hpp"

namespace glw {
namespace {

// $<xdg_var>, else ~/<fallback>.
IoResult<std::filesystem::path> xdg_dir(const char* xdg_var, const char* fallback) {
  if (auto v = env_var(xdg_var); v && !v->empty() && v->front() == '/') return std::filesystem::path(*v);
  if (auto home = env_var("HOME"); home && !home->empty()) return std::filesystem::path(*home) / fallback;
  return std::unexpected(IoError::other(fmt::format("neither {} nor HOME is set", xdg_var)));
}

// Both files are a few lines; more than this is not ours to rewrite.
constexpr std::size_t SCHEME_FILE_READ_LIMIT = 1 << 20;

// mimeapps.list's text; none when it does not exist. A FIFO, device or folder is an error (and
// never waited on), and so is a file over the limit: it cannot be rewritten from a part.
IoResult<std::optional<std::string>> read_mimeapps(const std::filesystem::path& path) {
  auto read = read_regular_file(path, SCHEME_FILE_READ_LIMIT);
  if (!read) {
    if (read.error().not_found()) return std::nullopt;
    return std::unexpected(io_error_at(path, read.error()));
  }
  if (read->more) return std::unexpected(IoError::other(fmt::format("{}: larger than 1 MiB", path_to_utf8(path))));
  return std::move(read->bytes);
}

// Writes `text` to `path` unless it already holds exactly that; true when written.
IoResult<bool> write_if_different(const std::filesystem::path& path, const std::string& text) {
  auto current = read_regular_file(path, SCHEME_FILE_READ_LIMIT);
  if (current && !current->more && current->bytes == text) return false;
  if (!current && !current.error().not_found()) return std::unexpected(io_error_at(path, current.error()));
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(io_error_at(path.parent_path(), io_error_from_std(ec)));
  if (auto r = replace_file(path, text, ".tmp"); !r) return std::unexpected(r.error());
  return true;
}

}  // namespace

IoResult<bool> register_url_scheme(const std::filesystem::path& exe) {
  auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!data) return std::unexpected(data.error());
  auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return std::unexpected(config.error());

  auto entry = write_if_different(*data / "applications" / std::string(SCHEME_DESKTOP_FILE),
                                  scheme_desktop_entry(exe.string()));
  if (!entry) return std::unexpected(entry.error());

  const auto mimeapps = *config / "mimeapps.list";
  auto current = read_mimeapps(mimeapps);
  if (!current) return std::unexpected(current.error());
  auto association = write_if_different(mimeapps, mimeapps_with_scheme(current->value_or(std::string())));
  if (!association) return std::unexpected(association.error());
  return *entry || *association;
}

}  // namespace glw
