#pragma once
// The built program started as a tray on an X display of the test's own, with folders of its own
// and the environment a case gives it, as this user or (through setpriv, which only root may use)
// as a user id of the test's choosing. Its standard error echoes its log.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/private_xvfb.hpp"
#include "e2e/watched_process.hpp"
#include "support/hang_guard.hpp"

namespace glw::test {

// `path` and everything below it made the property of `user`.
inline void give_to(const std::filesystem::path& path, uid_t user) {
  (void)!::lchown(path.c_str(), user, user);
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    (void)!::lchown(it->path().c_str(), user, user);
}

// An environment entry for TrayOnDisplay: "NAME=value" sets it, "-NAME" unsets it.
using EnvEntries = std::vector<std::string>;

class TrayOnDisplay {
 public:
  // Its log, standard error and folders go below `dir`, which `user` must be able to write.
  TrayOnDisplay(const PrivateXvfb& x, const std::filesystem::path& dir, const EnvEntries& env,
                std::optional<uid_t> user = std::nullopt)
      : frames_(dir / "frames"),
        process_(dir / "err.txt", user ? "/usr/bin/setpriv" : "/usr/bin/env", arguments(x, dir, env, user)) {}

  // Waits until the start became a tray or ended; false when neither came within the guard.
  bool settle() {
    return comes_true([&] { return ready() || process_.exit_code().has_value(); }, std::chrono::milliseconds(50));
  }
  bool ready() const { return err().find(" tray ready\n") != std::string::npos; }
  std::string err() const { return process_.err(); }
  // Whether its window of that name (such as "settings") has drawn a frame.
  bool drew(const std::string& window) const { return std::filesystem::exists(frames_ / (window + ".png")); }
  // An end signal, as a session's end sends one.
  void ask_to_end() {
    if (!process_.exit_code()) ::kill(process_.pid(), SIGTERM);
  }
  // The exit code once an end signal ended it; -1 when it did not end within the guard.
  int end() {
    ask_to_end();
    return process_.wait(HANG_GUARD);
  }

 private:
  static std::vector<std::string> arguments(const PrivateXvfb& x, const std::filesystem::path& dir, const EnvEntries& env,
                                            std::optional<uid_t> user) {
    std::vector<std::string> args;
    if (user) {
      const std::string id = std::to_string(*user);
      args = {"--reuid=" + id, "--regid=" + id, "--clear-groups", "/usr/bin/env"};
    }
    // env's own options ("-u NAME") go right after the setpriv part.
    const auto env_options = static_cast<std::ptrdiff_t>(args.size());
    for (const std::string& entry : x.program_env(dir)) args.push_back(entry);
    // Each of its windows writes its frames there: a window has drawn once its file exists.
    std::filesystem::create_directories(dir / "frames");
    args.push_back("GLW_SNAPSHOT_DIR=" + (dir / "frames").string());
    if (user) give_to(dir, *user);
    // English texts, so that the settings window's title is known.
    args.push_back("LC_ALL=C.UTF-8");
    for (const std::string& entry : env) {
      if (entry.starts_with('-')) {
        args.insert(args.begin() + env_options, {"-u", entry.substr(1)});
      } else {
        args.push_back(entry);
      }
    }
    args.push_back(GLW_GLINTWAY);
    return args;
  }

  std::filesystem::path frames_;
  WatchedProcess process_;
};

// The name of the tray mark's folder in the cache folder: this machine's name, as a file name.
inline std::string mark_folder_name() {
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
  std::string name(host.data());
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
  return "instance-" + name;
}

// With GLW_SNAPSHOT_DIR set, the screen of `x` as `name` for a person to look at.
inline void snapshot(const PrivateXvfb& x, const std::string& name) {
  if (const char* keep = std::getenv("GLW_SNAPSHOT_DIR")) {
    std::filesystem::create_directories(keep);
    x.run("/usr/bin/import", {"-window", "root", (std::filesystem::path(keep) / name).string()});
  }
}

// The tray icons on `x`, mapped or not.
inline std::size_t tray_icons(const PrivateXvfb& x) {
  std::istringstream ids(x.run("/usr/bin/xdotool", {"search", "--classname", "glintway_tray"}).out);
  std::size_t count = 0;
  for (std::string id; ids >> id;) ++count;
  return count;
}

}  // namespace glw::test
