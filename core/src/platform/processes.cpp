/*
 * Finds a program's root process in a snapshot: names match with ASCII case folded, and the root
 * is the first match whose parent is no match.
 */
#include "platform/processes.hpp"

#include <algorithm>

namespace glw {
namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

std::optional<std::uint32_t> find_process_root(std::span<const ProcessEntry> processes, std::string_view exe_name) {
  std::vector<const ProcessEntry*> matches;
  for (const auto& p : processes)
    if (same_name(p.exe_name, exe_name)) matches.push_back(&p);
  if (matches.empty()) return std::nullopt;
  // Example: matches 30 (parent 20), 20 (parent 10), 10 (parent 1) in that order give 10, since
  // only its parent is outside the matches.
  for (const ProcessEntry* m : matches) {
    const bool parent_matches =
        std::any_of(matches.begin(), matches.end(), [&](const ProcessEntry* other) { return other->pid == m->parent; });
    if (!parent_matches) return m->pid;
  }
  return matches.front()->pid;
}

}  // namespace glw
