/*
 * Runs one watch of a stream. It asks the render thread for plane textures, then starts the
 * decoder, audio render and receiver threads in that order over rings created here, and waits
 * until the stream stops. Each failure after admission sends the host a bye so its place is freed,
 * and any threads already started are stopped and joined first. At the end the receiver's error
 * takes precedence over the decoder's, the audio result is ignored, and the trace is written if a
 * path was given.
 */
#include "viewer/watch_threads.hpp"

#include <chrono>

#include <fmt/format.h>

#include "app/trace.hpp"
#include "viewer/audio_render.hpp"
#include "viewer/decoder_loop.hpp"
#include "viewer/receiver_thread.hpp"
#include "viewer/viewer_run.hpp"

// The plane slots are the presenter's (a platform seam type, complete here).
#include "platform/video_presenter.hpp"

namespace glw {
namespace {

AttemptEnd failed(ViewerError error) {
  AttemptEnd end;
  end.error = std::move(error);
  return end;
}

// Waits for the render thread's plane textures in 100 ms steps; nothing when the viewer stopped.
std::optional<PlaneReply> wait_for_planes(ViewerShared& shared, std::future<PlaneReply>& reply) {
  // Gives up after PLANE_REPLY_WAIT_US (10 s). Each 100 ms step also turns queued commands into a
  // stop and checks the stop flag, so a stop is seen within about 100 ms.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::microseconds(PLANE_REPLY_WAIT_US);
  while (reply.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    raise_stop_for_queued_commands(shared);
    if (shared.stop.load(std::memory_order_acquire) != 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= give_up)
      return PlaneReply(std::unexpected(ViewerError::message(MSG_NO_PLANE_TEXTURES)));
  }
  return reply.get();
}

void write_trace(const StreamShared& stream, const std::string& path) {
  if (auto written = write_viewer_trace_csv(stream.trace, path); written) {
    GLW_INFO("wrote {} frames of trace to {}", *written, path);
  } else {
    GLW_WARN("writing the trace to {}: {}", path, written.error().text);
  }
}

}  // namespace

AttemptEnd run_watch(WatchIo io) {
  ViewerShared& shared = *io.shared;
  std::shared_ptr<StreamShared> stream = new_stream_shared(shared.mute, shared.volume);
  // Admitted, the host holds one of its places for us: a set-up that goes no further gives it
  // back at once, as the end of a watch would.
  auto give_back_place = [&] { say_bye_twice(*io.link, Bye{BYE_LEAVE, UnsupportedDetail{0}}); };

  auto future = post_plane_request(shared, io.config.max_width, io.config.max_height);
  auto reply = wait_for_planes(shared, future);
  // The bye goes out for both a stop and a failed reply, before the two cases part.
  if (!reply || !*reply) give_back_place();
  if (!reply) return {};  // stopped: the loop decides
  if (!*reply) return failed(std::move(reply->error()));
  const std::shared_ptr<PlaneSlotSet> planes = **reply;

  auto decode = ring_pair<FrameEntry>(DECODE_RING_SIZE);
  auto returns = ring_pair<FrameEntry>(RETURN_RING_SIZE);
  auto audio = ring_pair<AudioSlot>(AUDIO_RING_SIZE);
  auto parker = std::make_shared<DecoderEventParker>();

  DecoderPorts decoder_ports;
  decoder_ports.session = io.decoder;
  // The decoder gets raw slot pointers; the decoder's lambda also captures `planes`, which keeps
  // the slots alive while it runs.
  for (const auto& slot : planes->slots) decoder_ports.slots.push_back(slot.get());
  decoder_ports.plane_width = io.config.max_width;
  decoder_ports.plane_height = io.config.max_height;
  decoder_ports.limit_width = io.limits.max_width;
  decoder_ports.limit_height = io.limits.max_height;
  decoder_ports.stream = stream;
  decoder_ports.decode = &decode.second;
  decoder_ports.returns = &returns.first;

  // The threads' bodies hold what they use; the rings' ends live in this frame until the joins.
  auto decoder = spawn_viewer_thread("decoder", [ports = std::move(decoder_ports), stream, parker, planes]() mutable {
    return worker_thread_entry([&] { return run_decoder(std::move(ports), system_clock(), *parker); }, *stream);
  });
  if (!decoder) {
    give_back_place();
    return failed(std::move(decoder.error()));
  }

  if (io.drop_ppm != 0) {
    // drop_ppm is shown as a percentage with four decimals: 12345 ppm prints as 1.2345%.
    GLW_WARN("--drop: discarding {}.{:04}% of VIDEO datagrams on arrival", io.drop_ppm / 10000, io.drop_ppm % 10000);
  }
  auto audio_render = spawn_viewer_thread("audio_render", [stream, &consumer = audio.second] {
    return audio_render_thread_entry([&] { return run_audio_render(*stream, consumer, system_audio_deps()); },
                                     "audio_render");
  });
  if (!audio_render) {
    // The stream stop lets the decoder's body return so the join finishes; the decoder's result is
    // dropped because the spawn error ends the attempt.
    stream->raise_stop();
    (void)decoder->join();
    give_back_place();
    return failed(std::move(audio_render.error()));
  }

  ReceiverPorts receiver_ports;
  receiver_ports.link = io.link.get();
  receiver_ports.stream = stream;
  receiver_ports.decode = &decode.first;
  receiver_ports.returns = &returns.second;
  receiver_ports.audio = &audio.first;
  // The receiver wakes the decoder through the parker it shares with the decoder thread.
  receiver_ports.unpark_decoder = [parker] { parker->unpark(); };
  ReceiverSettings settings;
  settings.join = io.join;
  settings.config = io.config;
  settings.caps = io.caps;
  settings.drop_ppm = io.drop_ppm;
  auto receiver = spawn_viewer_thread(
      "receiver", [link = io.link.get(), ports = std::move(receiver_ports), settings, stream]() mutable {
        return worker_thread_entry([&] { return run_receiver(*link, std::move(ports), settings); }, *stream);
      });
  if (!receiver) {
    stream->raise_stop();
    (void)decoder->join();
    (void)audio_render->join();
    give_back_place();
    return failed(std::move(receiver.error()));
  }

  // Watching is announced only once all three threads have started.
  set_status(shared, StatusWatching{stream});
  // Polls every 100 ms. A viewer-wide stop becomes a stream stop, and the loop also ends when a
  // worker raises the stream stop on return.
  while (!stream->stopped()) {
    shared.command_event.wait_for(std::chrono::milliseconds(100));
    raise_stop_for_queued_commands(shared);
    if (shared.stop.load(std::memory_order_acquire) != 0) stream->raise_stop();
  }
  AttemptEnd end;
  end.watched = true;
  const ViewerResult received = receiver->join();
  const ViewerResult decoded = decoder->join();
  (void)audio_render->join();
  // Read after the joins, so it holds whatever the receiver set before it ended.
  end.host_ended = stream->host_ended.load(std::memory_order_acquire) != 0;
  if (!received) {
    end.error = received.error();
  } else if (!decoded) {
    end.error = decoded.error();
  }
  // Written after every join, so the trace is read with all threads finished.
  if (io.trace) write_trace(*stream, *io.trace);
  return end;
}

}  // namespace glw
