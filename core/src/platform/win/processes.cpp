// The process list from a Toolhelp snapshot.
#include <windows.h>
#include <tlhelp32.h>

#include <string>

#include "platform/processes.hpp"
#include "platform/win/wide.hpp"

namespace glw {

// nullopt means the snapshot could not be taken; an empty vector means the walk found no entries.
std::optional<std::vector<ProcessEntry>> list_processes() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<ProcessEntry> out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    // wcsnlen bounds the name at MAX_PATH even if the buffer lacks a NUL.
    const std::wstring_view name(entry.szExeFile, wcsnlen(entry.szExeFile, MAX_PATH));
    // Unpaired surrogates become U+FFFD.
    out.push_back({entry.th32ProcessID, entry.th32ParentProcessID, win::narrow(name)});
  }
  // The snapshot handle is closed only after the walk has finished.
  CloseHandle(snapshot);
  return out;
}

}  // namespace glw
