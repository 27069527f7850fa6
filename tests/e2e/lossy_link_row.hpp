#pragma once
// One row of the lossy-link test: a real host sharing the ambient display, a LossyRelay in front
// of it, and a real viewer on an Xvfb of its own joining through the relay by the direct link.
// The row goes through its stages as the programs' logs and the relay's counts say, one step at
// a time and without blocking, so that a test can run several rows side by side from one thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "e2e/lossy_relay.hpp"
#include "e2e/private_xvfb.hpp"
#include "e2e/watched_process.hpp"

namespace glw::test {

struct LossyLinkRowSpec {
  std::string name;
  int loss_percent = 0;
  std::optional<int> fec;  // the host's --fec; none: its default
  bool jitter = false;     // 20 ± 4 ms instead of a fixed 10 ms, so datagrams pass each other
  std::uint32_t seed = 1;
};

class LossyLinkRow {
 public:
  enum class Stage {
    Waiting,         // not started
    HostStarting,    // until the host names its invite link
    ViewerStarting,  // until the picture flows through the relay, or the viewer gives up
    Watching,        // until the loss lines are in, or cannot come
    Ending,          // the viewer, then the host, asked to stop
    Done,
  };

  // `dir` holds the row's folders and files; `no_sound` is a PulseAudio server that is not there.
  LossyLinkRow(LossyLinkRowSpec spec, std::filesystem::path dir, std::string no_sound);

  // Starts the host.
  void start();
  // Moves on as far as the programs and the link allow now.
  void step();
  // Asks what still runs to stop (a test that gives up).
  void end();

  Stage stage() const { return stage_; }
  const LossyLinkRowSpec& spec() const { return spec_; }
  // Why the row did not get as far as watching; empty when it did.
  const std::string& failure() const { return failure_; }
  // Once done: the exit codes (-1 when a program had to be killed).
  int viewer_code() const { return viewer_code_; }
  int host_code() const { return host_code_; }
  // None before the host named its link.
  const LossyRelay* relay() const { return relay_.get(); }
  std::string host_log() const;
  std::string viewer_log() const;
  std::string host_err() const;
  std::string viewer_err() const;

 private:
  void start_viewer(const std::string& invite_link);
  bool viewer_gave_up();
  bool watched_enough();
  void stop_viewer();
  void fail(std::string why);
  bool stage_older_than(std::chrono::seconds limit) const;
  void enter(Stage stage);

  LossyLinkRowSpec spec_;
  std::filesystem::path dir_;
  std::string no_sound_;
  Stage stage_ = Stage::Waiting;
  std::chrono::steady_clock::time_point stage_start_{};
  std::string failure_;
  int viewer_code_ = -1, host_code_ = -1;
  bool viewer_ended_ = false, host_asked_ = false;
  // In the order they start, so that the viewer goes first.
  std::unique_ptr<WatchedProcess> host_;
  std::unique_ptr<LossyRelay> relay_;
  std::unique_ptr<PrivateXvfb> screen_;
  std::unique_ptr<WatchedProcess> viewer_;
};

}  // namespace glw::test
