#pragma once
// Stands in for capture_encode: publishes a capture description, then turns each requested size
// into a synthetic encoded frame in a free send buffer. A frame is a keyframe when it is the
// first or when an IDR was requested, and then it is stamped as the last IDR, as the encoder does.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "frames.hpp"
#include "host/run_host.hpp"

namespace glw::test {

struct Emitted {
  std::uint32_t number = 0;
  std::size_t size = 0;
  bool keyframe = false;
};

class ScriptedSource {
 public:
  static constexpr CaptureInfo INFO{0, 60, FRAME_CAP_BYTES, 1280, 720, 1280, 720, 0};

  HostResult run(CaptureEncodeIo io) {
    io.shared->publish_capture_info(INFO);
    io.shared->base_kbps.store(10000);
    io.shared->encoder_kbps.store(10000);
    {
      std::lock_guard lock(mutex_);
      shared_ = io.shared;
    }
    cv_.notify_all();
    // Like a real capture thread, the source lets go of the share's record when it ends.
    struct Release {
      ScriptedSource& source;
      ~Release() {
        std::lock_guard lock(source.mutex_);
        source.shared_.reset();
      }
    } release{*this};
    std::uint32_t number = 1;
    while (!io.shared->stopping()) {
      if (!result_ && emitted_count() >= fail_after_) return result_;  // a capture fails by ending, stop or not
      std::size_t size = 0;
      {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::milliseconds(10), [&] { return !requests_.empty(); });
        if (requests_.empty()) continue;
        size = requests_.front();
      }
      std::optional<SendBuffer> buffer;
      while (!(buffer = io.free_buffers.pop())) {
        if (io.shared->stopping()) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      io.shared->trace->begin(number);  // the first stage of a frame claims its trace slot
      const bool keyframe = number == 1 || io.shared->take_idr_request();
      PacketizedFrame frame = make_frame(number, size, keyframe, 0, std::move(*buffer));
      if (keyframe) io.shared->last_idr.store(pack_last_idr(number, io.clock->now_us()));
      while (auto back = io.frames.push(std::move(frame))) {
        if (io.shared->stopping()) return {};
        frame = std::move(*back);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      io.sender->unpark();
      std::lock_guard lock(mutex_);
      requests_.pop_front();
      emitted_.push_back({number++, size, keyframe});
      cv_.notify_all();
    }
    return result_;
  }

  // Queues a frame and waits until it is handed to the sender; returns its number.
  Emitted emit(std::size_t size) {
    std::unique_lock lock(mutex_);
    const std::size_t before = emitted_.size() + requests_.size();
    requests_.push_back(size);
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return emitted_.size() > before; });
    return emitted_.size() > before ? emitted_[before] : Emitted{};
  }

  std::size_t emitted_count() {
    std::lock_guard lock(mutex_);
    return emitted_.size();
  }

  // The running share's record (waits for the run to start).
  std::shared_ptr<HostShared> shared() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return shared_ != nullptr; });
    return shared_;
  }

  // The source ends with this error once it has handed over `after_frames` frames, as a
  // failing capture does: its return, not a stop, is what ends the share. Set before the run.
  void fail_with(HostError error, std::size_t after_frames = 0) {
    result_ = std::unexpected(std::move(error));
    fail_after_ = after_frames;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::size_t> requests_;
  std::vector<Emitted> emitted_;
  std::shared_ptr<HostShared> shared_;
  HostResult result_;
  std::size_t fail_after_ = 0;
};

}  // namespace glw::test
