#pragma once
// Runs a program of ours as a child process and returns its exit code. Under Wine the test
// itself is a Windows process, so paths of the build tree are reached through drive Z:.
#include <cstdlib>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace glw::test {

inline std::string native_path(std::string path) {
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') {
    for (char& c : path)
      if (c == '/') c = '\\';
    std::string on_z = "Z:";
    on_z.append(path);
    return on_z;
  }
#endif
  return path;
}

// `args` is appended as it stands (quote it yourself). Output goes to `output_file` when given.
inline int run_program(const std::string& program, const std::string& args, const std::string& output_file = "") {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about chained string "+".
  std::string cmd = "\"";
  cmd += native_path(program);
  cmd += "\" ";
  cmd += args;
  if (!output_file.empty()) {
    cmd += " >\"";
    cmd += output_file;
    cmd += "\" 2>&1";
  }
#ifdef _WIN32
  cmd += "\"";
  cmd = std::string("\"").append(cmd);  // cmd.exe strips one pair of outer quotes
  const int rc = std::system(cmd.c_str());
  return rc;
#else
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
#endif
}

}  // namespace glw::test
