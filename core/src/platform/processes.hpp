#pragma once
// The running processes, as a snapshot (id, parent id, executable file name), and the root of a
// program's process tree found in such a list.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glw {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  std::string exe_name;  // the executable's file name, UTF-8, no folder
};

// Nothing when the system will not list its processes (backend).
std::optional<std::vector<ProcessEntry>> list_processes();

// Names are compared with ASCII letters folded to lower case. Of the matching processes, the
// first (in list order) whose parent is not itself a match; when every match has a matching
// parent, the first match; nothing without a match.
std::optional<std::uint32_t> find_process_root(std::span<const ProcessEntry> processes, std::string_view exe_name);

}  // namespace glw
