// The process list from /proc. The name is the executable's file name (from the exe link, or
// the first argument when the link cannot be read), never the 15-character comm.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/processes.hpp"

namespace glw {
namespace {

std::optional<std::uint32_t> parent_of(const std::filesystem::path& dir) {
  std::ifstream in(dir / "stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so start after the last ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  std::uint32_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return parent;
}

std::string exe_name_of(const std::filesystem::path& dir) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(dir / "exe", ec);
  if (!ec) {
    std::string name = target.filename().string();
    constexpr std::string_view deleted = " (deleted)";
    if (name.ends_with(deleted)) name.resize(name.size() - deleted.size());
    return name;
  }
  std::ifstream in(dir / "cmdline", std::ios::binary);
  std::string first;
  std::getline(in, first, '\0');
  return std::filesystem::path(first).filename().string();
}

}  // namespace

std::optional<std::vector<ProcessEntry>> list_processes() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return std::nullopt;
  std::vector<ProcessEntry> out;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto parent = parent_of(entry.path());
    if (!parent) continue;  // gone meanwhile
    std::string exe = exe_name_of(entry.path());
    if (exe.empty()) continue;  // kernel threads
    out.push_back({static_cast<std::uint32_t>(std::stoul(name)), *parent, std::move(exe)});
  }
  return out;
}

}  // namespace glw
