/*
 * Runs the audio thread: it does the thread's audio setup, tries to get a watcher for
 * default-output changes, then loops until the stream stops. With no output open, it throws away
 * ring packets and tries to open one again once a second. With an output open, it waits on the
 * device, moves every queued packet into AudioCore, and has the core fill as many frames as the
 * device will take, at the current mute and volume. A write failure or a change of default output
 * drops the output so that the next turn reopens at once. On exit it logs the core's statistics
 * and releases the output and watcher before ending the thread.
 */
#include "viewer/audio_render.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>


namespace glw {

// Only open and watch are set here; the clock keeps the struct's default and the log hook stays
// empty.
AudioRenderDeps system_audio_deps() {
  AudioRenderDeps d;
  d.open = open_audio_output;
  d.watch = watch_default_output;
  return d;
}

ViewerResult run_audio_render(StreamShared& stream, RingConsumer<AudioSlot>& ring, AudioRenderDeps deps) {
  const auto& log = deps.log;
  Clock& clock = *deps.clock;
  auto start = begin_audio_thread();
  if (start.media_task) emit_log(log, LogLevel::Warn, fmt::format("audio_render MMCSS: {}", start.media_task->text));
  // When start.com holds an error the thread ends here, still calling end_audio_thread so that
  // begin_audio_thread is paired.
  if (!start.com) {
    end_audio_thread();
    return std::unexpected(ViewerError::from_io(start.com.error()));
  }

  // The sound server's waits give up as soon as the watch ends.
  const StopCheck stopping = [&stream] { return stream.stopped(); };
  std::unique_ptr<DefaultOutputWatcher> watcher;
  // Without a watcher the loop still runs; it just never sees take_changed.
  if (auto w = deps.watch(stopping); w) {
    watcher = std::move(*w);
  } else if (!stream.stopped()) {
    emit_log(log, LogLevel::Warn, fmt::format("audio: not following output changes: {}", w.error().text));
  }

  auto core = std::make_unique<AudioCore>();
  std::unique_ptr<AudioOutput> output;
  // Starting retry_at at now makes the first turn try to open at once.
  std::uint64_t retry_at = clock.now_us();
  // Set by the first failed open so that a run of failures warns once; a successful open clears
  // it.
  bool warned = false;
  std::vector<StereoFrame> scratch;

  // Throws away every queued packet; it is used while no output is open, so stale packets never
  // reach the core later.
  auto drain = [&] {
    while (ring.pop()) {
    }
  };

  while (!stream.stopped()) {
    if (!output) {
      // Example: at now 1.25 s with retry_at 2.0 s it sleeps to 1.35 s, and from 1.95 s it sleeps
      // to exactly 2.0 s.
      if (const std::uint64_t now = clock.now_us(); now < retry_at) {
        drain();
        // Short sleeps, to see the stop; the last ends at the retry time itself.
        clock.sleep_until_us(std::min(now + 100'000, retry_at));
        continue;
      }
      // The next attempt counts from this one's start: an attempt that waited for a slow
      // server does not push the one after it further away.
      const std::uint64_t attempt = clock.now_us();
      auto opened = deps.open(stopping);
      if (!opened) {
        if (stream.stopped()) break;  // given up for the stop: nothing failed
        if (!warned)
          emit_log(log, LogLevel::Warn,
                   fmt::format("audio: no output ({}); trying again every second", opened.error().text));
        warned = true;
        // An attempt that started at 5.0 s and failed at 5.7 s retries at 6.0 s. One that failed
        // at 6.2 s finds retry_at already past and tries again on the next turn.
        retry_at = attempt + 1'000'000;
        drain();
        continue;
      }
      output = std::move(*opened);
      warned = false;
      emit_log(log, LogLevel::Info,
               fmt::format("audio: playing on the default output, {} ms device buffer",
                           output->buffer_frames() * 1000 / AUDIO_RATE));
      // Scratch is sized to the device buffer on each open, which bounds any single write.
      scratch.assign(output->buffer_frames(), StereoFrame{});
      // The core starts fresh for each newly opened device.
      core->reset();
    }
    if (watcher && watcher->take_changed()) {
      emit_log(log, LogLevel::Info, "audio: the default output changed; playing there");
      // Dropping the output and setting retry_at to now makes the next turn reopen at once on the
      // new default.
      output.reset();
      retry_at = clock.now_us();
      continue;
    }
    // Packets go into the core after every wait, signalled or not, all stamped with the same now
    // reading.
    const bool signalled = output->wait(100);
    const std::uint64_t now = clock.now_us();
    while (auto slot = ring.pop()) core->on_packet(*slot, now);
    if (!signalled) continue;

    auto free = output->writable_frames();
    std::optional<IoError> failure;
    if (!free) {
      failure = free.error();
    } else {
      // n is the smaller of the device's free room and the scratch size; feed runs even when n is
      // 0.
      const std::uint32_t n = std::min<std::uint32_t>(*free, static_cast<std::uint32_t>(scratch.size()));
      core->feed(scratch, n, now, stream.mute->load(std::memory_order_relaxed),
                 stream.volume->load(std::memory_order_relaxed));
      if (n > 0) {
        // The scratch buffer is handed over as interleaved int16 samples, two per StereoFrame, so
        // n frames are n * 2 samples.
        auto written = output->write(std::span(reinterpret_cast<const std::int16_t*>(scratch.data()), std::size_t{n} * 2));
        if (!written) failure = written.error();
      }
    }
    // A failed free-space query and a failed write are handled alike: drop the output and reopen
    // at once.
    if (failure) {
      emit_log(log, LogLevel::Warn, fmt::format("audio: playback stopped ({}); opening the output again", failure->text));
      output.reset();
      retry_at = clock.now_us();
    }
  }

  const auto& s = core->stats();
  emit_log(log, LogLevel::Info,
           fmt::format("audio: {} packets, {} lost, {} late, mean level {} us, ran dry {} times, drift {} dropped / {} "
                       "added frames, {} skips",
                       s.packets, s.lost, s.late, core->mean_level_us(), s.ran_dry, s.dropped, s.added, s.skips));
  // The output goes before the watcher, and both go before end_audio_thread.
  output.reset();
  watcher.reset();
  end_audio_thread();
  return {};
}

}  // namespace glw
