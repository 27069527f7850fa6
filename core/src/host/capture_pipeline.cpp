/*
 * Runs one monitor's capture-to-sender loop. start() sizes the stream and opens the encoder. run()
 * repeats turn(), which acquires, keeps the newest timestamped frame in held_ and calls
 * capture_step() once the pacing slot allows. capture_step() sets the bitrate, chooses IDR,
 * prepares, encodes, fragments into the outlet's buffer and pushes. recreate() handles lost
 * desktop access, reopening the encoder only when the mode or rotation changed. HostShared carries
 * what other threads read or set: target and encoder rates, IDR requests, capture info, the last
 * IDR and the recreating flag.
 */
#include "host/capture_pipeline.hpp"

#include <algorithm>

#include "app/rate_limit.hpp"
#include "base/log.hpp"
#include "host/recreate_retry.hpp"

namespace glw {

CaptureInfo capture_info_for(const StreamSizes& sizes, std::uint32_t fps, std::uint8_t generation) {
  CaptureInfo info;
  info.present = 1;
  info.fps = fps;
  info.frame_cap = FRAME_CAP_BYTES;
  // The sizes are cast to 16 bits without a check, relying on the 8192 limit noted in the header.
  info.width = static_cast<std::uint16_t>(sizes.picture.width);
  info.height = static_cast<std::uint16_t>(sizes.picture.height);
  info.max_width = static_cast<std::uint16_t>(sizes.maximum.width);
  info.max_height = static_cast<std::uint16_t>(sizes.maximum.height);
  info.generation = generation;
  return info;
}

namespace {

std::string format_size(std::optional<FrameSize> size) {
  return size ? fmt::format("{}x{}", size->width, size->height) : std::string("unknown");
}

}  // namespace

CapturePipeline::CapturePipeline(HostShared& shared, Clock& clock, FrameOutlet& outlet, CaptureOptions options,
                                 CaptureDevices devices, std::unique_ptr<ScreenCapture> capture)
    : shared_(shared), clock_(clock), outlet_(outlet), options_(std::move(options)), devices_(std::move(devices)),
      capture_(std::move(capture)) {}

// This runs from start() and after a mode change in recreate(). Each time, it replaces the encoder
// and publishes new rates and capture info under the current generation.
std::expected<void, std::string> CapturePipeline::setup_encoder() {
  const DesktopMode& mode = capture_->mode();
  desktop_ = {mode.width, mode.height};
  rotation_ = mode.rotation;
  const auto rates = plan_encoder_rates(desktop_, mode.refresh_numerator, mode.refresh_denominator, options_.fps_cap,
                                        options_.bitrate_kbps, shared_.target_kbps.load());
  shared_.base_kbps = rates.base_kbps;
  auto sizes = stream_sizes(desktop_, maximum_);
  if (!sizes) return std::unexpected(sizes.error());
  auto encoder = devices_.open_encoder(*capture_, {sizes->picture, sizes->maximum, rates.fps, rates.encoder_kbps});
  if (!encoder) return std::unexpected(encoder.error());
  encoder_ = std::move(*encoder);
  // A new encoder draws the pointer the old one drew until the next shape arrives.
  if (cursor_.width != 0 && cursor_.height != 0) encoder_->set_pointer_planes(cursor_);
  shared_.encoder_kbps = encoder_->kbps();
  fps_ = rates.fps;
  interval_ = frame_interval_us(fps_);
  // A new encoder's inputs are used again from input 0.
  next_input_ = 0;
  shared_.publish_capture_info(capture_info_for(*sizes, fps_, generation_));
  return {};
}

void CapturePipeline::read_white_level() {
  const std::optional<float> level = devices_.white_level ? devices_.white_level() : std::nullopt;
  // A missing or non-positive level counts as 1, meaning 80 nits. For example, 2.5 logs white at
  // 200 nits.
  white_ = level && *level > 0.0f ? *level : 1.0f;
  if (options_.hdr) {
    GLW_INFO("HDR is on for monitor {}: converting to SDR with white at {} nits", options_.monitor_index, 80.0f * white_);
  }
}

std::expected<void, std::string> CapturePipeline::start() {
  const DesktopMode& mode = capture_->mode();
  const std::optional<FrameSize> native = devices_.native_size ? devices_.native_size() : std::nullopt;
  maximum_ = maximum_size(native, {mode.width, mode.height});
  if (auto ok = setup_encoder(); !ok) return ok;
  read_white_level();
  // Setting the target to the encoder's own rate leaves BitrateFollower::next nothing to change
  // until another thread sets a new target.
  shared_.target_kbps = shared_.encoder_kbps.load();
  if (desktop_.width % 2 != 0 || desktop_.height % 2 != 0) {
    // The sizes are rounded up to even, for example 1365x767 is logged as 1366x768.
    GLW_INFO("the desktop's size is odd: encoding {}x{} with its last column or row repeated",
             desktop_.width + desktop_.width % 2, desktop_.height + desktop_.height % 2);
  }
  GLW_INFO("capturing monitor {} ({}) {}x{}, native {}, maximum {}x{}, encoding at {} fps, {} kbps",
           options_.monitor_index, options_.monitor_name, desktop_.width, desktop_.height, format_size(native),
           maximum_.width, maximum_.height, fps_, shared_.encoder_kbps.load());
  return {};
}

std::expected<void, std::string> CapturePipeline::run() {
  while (!shared_.stopping()) {
    if (auto ok = turn(); !ok) return ok;
  }
  return {};
}

std::expected<void, std::string> CapturePipeline::turn() {
  std::uint64_t now = clock_.now_us();
  // When a frame is held, the wait ends near its pacing slot; otherwise it lasts at most 16 ms, so
  // the stop flag and IDR requests are checked often.
  const std::uint32_t timeout = acquire_timeout_ms(interval_, held_.has_value(), last_send_, now);
  auto acquired = capture_->acquire(timeout);
  if (!acquired) return std::unexpected(acquired.error().text());

  if (acquired->status == AcquireStatus::Frame) {
    const CaptureFrame& f = acquired->frame;
    const std::uint64_t t_acquire = clock_.now_us();
    if (f.shape_bytes != 0) {
      // The buffer only grows, so it is reused across shape changes.
      if (shape_buffer_.size() < f.shape_bytes) shape_buffer_.resize(f.shape_bytes);
      auto shape = capture_->pointer_shape(shape_buffer_);
      if (!shape) return std::unexpected(shape.error().text());
      convert_pointer_shape(cursor_, *shape, shape_buffer_);
      // The CPU prep reads cursor_ directly. Only an encoder that prepares its own inputs uses
      // these planes, since the default is a no-op.
      encoder_->set_pointer_planes(cursor_);
    }
    // The position changes only on frames that report a pointer update.
    if (f.pointer_update_us != 0) pointer_ = {f.pointer_x, f.pointer_y, f.pointer_visible};
    const std::uint64_t t = f.present_us != 0 ? f.present_us : f.pointer_update_us;
    // A frame carrying only a pointer move is held with its pointer time. A newer frame replaces a
    // held one that was not yet sent, so the newest state is what gets encoded.
    if (t != 0 && capture_->has_image()) held_ = HeldFrame{t, t_acquire, clock_.now_us()};
  } else if (acquired->status == AcquireStatus::AccessLost) {
    if (auto ok = recreate(); !ok) return ok;
    return {};
  }

  // Any other status, such as a timeout, falls through to the pacing checks below.
  now = clock_.now_us();
  if (held_) {
    if (pacing_allows(last_send_, interval_, now)) return capture_step();
    return {};
  }
  if (still_desktop_reencodes(shared_.idr_request.load(), last_idr_, last_send_, interval_, now) &&
      capture_->has_image()) {
    // A re-encode of the unchanged image stamps all three times with now.
    held_ = HeldFrame{now, now, now};
    return capture_step();
  }
  return {};
}

std::expected<void, std::string> CapturePipeline::recreate() {
  // A frame held from the lost duplication is never encoded.
  held_.reset();
  shared_.recreating = true;
  GLW_INFO("desktop duplication lost access; recreating it");
  // The capture keeps its device, so the encoder, its inputs and the desktop copy stay valid.
  const bool recreated = retry_until_recreated(
      clock_, [&] { return capture_->recreate(); }, [&] { return shared_.stopping(); },
      [](const DeviceError& error) { GLW_WARN("recreating the duplication: {}", error.text()); });
  if (!recreated) {
    // The share is stopping: that is a stop like any other, not a failure of the capture.
    shared_.recreating = false;
    // run() then sees the stop flag and ends without an error.
    return {};
  }
  const DesktopMode& mode = capture_->mode();
  const FrameSize desktop{mode.width, mode.height};
  // A turn of half a circle keeps the size but not the prep pass an encoder was set up with.
  if (desktop == desktop_ && mode.rotation == rotation_) {
    // The encoder is kept as it is, and an IDR is asked for the next frame.
    shared_.idr_request = true;
    shared_.recreating = false;
    return {};
  }

  const std::optional<FrameSize> native = devices_.native_size ? devices_.native_size() : std::nullopt;
  const ModeChange change = plan_mode_change(desktop, maximum_, native);
  if (!change.generation_grows) {
    GLW_INFO("desktop mode {}x{}, within the maximum {}x{}", desktop.width, desktop.height, maximum_.width,
             maximum_.height);
  } else {
    maximum_ = change.maximum;
    ++generation_;
    // This flag travels with the next pushed frame and is cleared only after a successful push.
    config_changed_ = true;
    GLW_INFO("desktop mode {}x{} exceeds the maximum: generation {}, maximum {}x{}", desktop.width, desktop.height,
             generation_, maximum_.width, maximum_.height);
  }
  // Frame numbers continue across encoders.
  encoder_.reset();
  frame_base_ = next_frame_;
  auto ok = setup_encoder();
  // If reopening fails, recreating is still cleared and the error ends the capture.
  if (ok) read_white_level();
  shared_.recreating = false;
  return ok;
}

std::expected<void, std::string> CapturePipeline::prepare(std::uint32_t input) {
  // Encoders that prepare their own inputs get the pointer and the white level, and the capture's
  // image is never read here.
  if (encoder_->prepares_inputs()) return encoder_->prepare_input(input, pointer_, white_);
  const DesktopImage image = capture_->image();
  // Without an image nothing is written, and the input is encoded as it was.
  if (image.data == nullptr) return {};
  const PrepSettings settings{desktop_.width, desktop_.height, static_cast<std::uint8_t>(capture_->mode().rotation),
                              white_};
  const Nv12Target target = encoder_->input(input);
  // A target without a luma plane is skipped. prep_fast failing means the image did not fit the
  // input.
  if (target.luma != nullptr && !prep_fast(image, settings, &cursor_, pointer_, target, scratch_)) {
    return std::unexpected(fmt::format("prep pass: a {}x{} desktop image does not fit a {}x{} encoder input",
                                       image.width, image.height, target.width, target.height));
  }
  return {};
}

// The next encoded frame is then an IDR, which needs no earlier frame.
void CapturePipeline::drop_frame() { shared_.idr_request = true; }

std::expected<void, std::string> CapturePipeline::capture_step() {
  if (!held_) return {};
  const HeldFrame held = *held_;
  // The held frame is cleared before anything can fail, so every return below leaves nothing held.
  held_.reset();

  const std::span<std::uint8_t> buffer = outlet_.buffer();
  if (buffer.empty()) {
    if (no_buffer_warning_.allow(clock_.now_us())) GLW_WARN("no free send buffer; skipping a capture");
    // The frame is lost and last_send_ stays as it was, so the next held frame may be encoded as
    // soon as it arrives.
    return {};
  }
  std::uint64_t now = clock_.now_us();

  if (auto kbps = bitrate_.next(shared_.target_kbps.load(), encoder_->kbps(), now)) {
    // A failed rate change ends the capture.
    if (auto ok = encoder_->set_bitrate(*kbps); !ok) return ok;
    shared_.encoder_kbps = *kbps;
  }
  // The slot counts from the start of this step, before prepare and encode.
  last_send_ = now;

  bool force_idr = false;
  // A request that comes too soon after the last IDR stays pending. For example, a request 50 ms
  // after an IDR waits until 100 ms have passed; any other request is taken and cleared.
  if (!(shared_.idr_request.load() && !idr_spacing_allows(last_idr_, now))) {
    force_idr = shared_.idr_request.exchange(false);
  }

  const std::uint32_t input = next_input_;
  // Inputs rotate in turn, and an input count of 0 counts as 1.
  next_input_ = (input + 1) % std::max<std::uint32_t>(encoder_->input_count(), 1);

  if (auto prepared = prepare(input); !prepared) return prepared;
  const std::uint64_t t_prep_done = clock_.now_us();
  const std::uint64_t t_encode_submit = t_prep_done;
  auto encoded = encoder_->encode(input, force_idr, ENCODE_TIMEOUT_MS);
  if (!encoded) return std::unexpected(encoded.error());
  const std::uint64_t t_encode_done = clock_.now_us();

  const std::uint32_t frame = frame_base_ + static_cast<std::uint32_t>(encoded->frame_index);
  next_frame_ = frame + 1;
  if (encoded->idr) {
    last_idr_ = t_encode_done;
  } else if (force_idr) {
    shared_.idr_request = true;  // the encoder did not deliver: ask again with the next frame
  }

  shared_.trace->begin(frame);
  shared_.trace->stamp(frame, HostTrace::Acquire, held.acquire_us);
  shared_.trace->stamp(frame, HostTrace::CopyDone, held.copy_us);
  shared_.trace->stamp(frame, HostTrace::PrepDone, t_prep_done);
  shared_.trace->stamp(frame, HostTrace::EncodeSubmit, t_encode_submit);
  shared_.trace->stamp(frame, HostTrace::EncodeDone, t_encode_done);
  shared_.trace->stamp(frame, HostTrace::Bytes, encoded->bytes.size());
  shared_.trace->stamp(frame, HostTrace::IsIdr, encoded->idr ? 1 : 0);

  now = clock_.now_us();
  // A capture time in the future gives 0. The value is capped at 65,535 µs to fit 16 bits: capture
  // 1,000,000 and now 1,012,345 give 12,345.
  const auto latency = static_cast<std::uint16_t>(std::min<std::uint64_t>(now - std::min(now, held.capture_us), 65535));
  const std::size_t size = encoded->bytes.size();

  std::optional<FragmentedFrame> fragments;
  if (exceeds_frame_cap(size)) {
    if (oversized_warning_.allow(now)) {
      GLW_WARN("dropping frame {}: {} bytes exceed the frame cap; \n                 a quarter less bitrate for a second",
               frame, size);
    }
    // The oversized frame is dropped, and the cut applies from the next call to next().
    bitrate_.cut_after_oversized_frame(encoder_->kbps(), t_encode_done);
  } else {
    VideoHeader header;
    header.frame = frame;
    // The header holds only the low 32 bits of the capture time.
    header.capture_time = static_cast<std::uint32_t>(held.capture_us);
    header.host_latency = latency;
    header.flags = encoded->idr ? VIDEO_FLAG_KEYFRAME : 0;
    header.generation = generation_;
    header.reference = encoded->idr ? 0 : 1;
    auto cut = fragment_frame(header, encoded->bytes, buffer);
    if (cut) {
      fragments = *cut;
    } else if (fragment_warning_.allow(now)) {
      GLW_WARN("dropping frame {}: {}", frame, cut.error().text());
    }
  }
  // The encoded bytes stay readable only until here, so fragmenting has to come first.
  encoder_->release_output();
  if (!fragments) {
    drop_frame();
    return {};
  }
  // On a refused push the outlet keeps the buffer, and the frame counts as dropped.
  if (!outlet_.push(*fragments, frame, config_changed_)) {
    if (queue_full_warning_.allow(clock_.now_us())) GLW_WARN("sender queue full; dropping frame {}", frame);
    drop_frame();
    return {};
  }
  config_changed_ = false;
  // The last IDR is published only for frames that reached the sender queue.
  if (encoded->idr) shared_.last_idr = pack_last_idr(frame, t_encode_done);
  return {};
}

}  // namespace glw
