// The Linux stand-in for NVENC: libx265 in its lowest-delay form. One picture in gives one
// access unit out in the same call (no B-frames, no lookahead, one frame thread), constant
// bitrate with a one-frame VBV buffer, intra refresh instead of periodic IDR pictures, VPS, SPS
// and PPS repeated with every IDR, BT.709 limited range in the VUI, Annex B start codes.
//
// x265 3.5 accepts x265_encoder_reconfig for the bitrate but the rate control keeps its first
// target (and refuses outright when the level would change), so a bitrate change opens a new
// encoder at the new rate; its first picture is an IDR.
//
// x265 never looks at whether a thread it starts did start, and then waits for it for ever:
// before each opening this process shows that it can start as many threads at once, and the
// opening itself is waited for only so long. The encoder's own pictures are asked for before
// anything else, and memory they cannot have is an error of the opening.
#include <pthread.h>
#include <x265.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/byte_array.hpp"
#include "platform/background_thread.hpp"
#include "platform/linux/thread_room.hpp"
#include "platform/linux/x265_opening.hpp"
#include "platform/linux/x265_pool.hpp"
#include "platform/thread_start.hpp"
#include "platform/video_encoder.hpp"

namespace glw {

unsigned x265_pool_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, X265_POOL_LIMIT); }

unsigned x265_opening_threads() { return x265_pool_threads() + 2; }

namespace {

// The parameters point at the text, so it lives as long as the program.
const char* x265_pools() {
  static const std::string pools = std::to_string(x265_pool_threads());
  return pools.c_str();
}

struct EncoderClose {
  void operator()(x265_encoder* e) const { x265_encoder_close(e); }
};
struct PictureFree {
  void operator()(x265_picture* p) const { x265_picture_free(p); }
};
// Shared: an opening given up on (below) still reads its parameters.
using ParamPtr = std::shared_ptr<x265_param>;
using X265Ptr = std::unique_ptr<x265_encoder, EncoderClose>;
using PicturePtr = std::unique_ptr<x265_picture, PictureFree>;

PictureKind kind_of(int slice_type) {
  switch (slice_type) {
    case X265_TYPE_IDR: return PictureKind::Idr;
    case X265_TYPE_I: return PictureKind::Intra;
    case X265_TYPE_P: return PictureKind::Predicted;
    default: return PictureKind::Other;
  }
}

std::expected<ParamPtr, GpuError> make_param(const EncoderParams& params) {
  ParamPtr p(x265_param_alloc(), x265_param_free);
  if (!p) return std::unexpected(GpuError::text_only("x265_param_alloc failed"));
  if (x265_param_default_preset(p.get(), "ultrafast", "zerolatency") < 0) {
    return std::unexpected(GpuError::text_only("x265 has no ultrafast zerolatency preset"));
  }
  const std::uint32_t fps = std::max<std::uint32_t>(params.fps, 1);
  // x265 counts kbps in an int.
  const int kbps = static_cast<int>(std::min<std::uint32_t>(params.kbps, 2'000'000'000u / 1000));
  p->logLevel = X265_LOG_NONE;
  p->sourceWidth = static_cast<int>(params.width);
  p->sourceHeight = static_cast<int>(params.height);
  p->fpsNum = fps;
  p->fpsDenom = 1;
  p->internalCsp = X265_CSP_I420;
  p->internalBitDepth = 8;
  p->bframes = 0;
  p->lookaheadDepth = 0;
  p->frameNumThreads = 1;
  p->numaPools = x265_pools();
  p->rc.rateControlMode = X265_RC_ABR;
  p->rc.bitrate = kbps;
  p->rc.vbvMaxBitrate = kbps;
  p->rc.vbvBufferSize = std::max(kbps / static_cast<int>(fps), 1);
  // Intra refresh sweeps the picture once per second (at least two pictures) and replaces
  // periodic keyframes: only the first picture and forced ones are IDRs.
  p->bIntraRefresh = 1;
  p->keyframeMax = static_cast<int>(std::max<std::uint32_t>(fps, 2));
  p->keyframeMin = 0;
  p->bOpenGOP = 0;
  p->scenecutThreshold = 0;
  p->bRepeatHeaders = 1;
  p->bAnnexB = 1;
  p->bEmitInfoSEI = 0;
  p->bEnableAccessUnitDelimiters = 0;
  p->vui.bEnableVideoSignalTypePresentFlag = 1;
  p->vui.videoFormat = 5;  // unspecified
  p->vui.bEnableVideoFullRangeFlag = 0;
  p->vui.bEnableColorDescriptionPresentFlag = 1;
  p->vui.colorPrimaries = 1;  // BT.709
  p->vui.transferCharacteristics = 1;
  p->vui.matrixCoeffs = 1;
  return p;
}

// One x265_encoder_open, on a thread of its own so that an opening stuck on a thread that never
// started cannot hold the caller: given up on at `limit`, it closes its encoder itself should it
// ever finish.
std::expected<X265Ptr, GpuError> open_x265(const ParamPtr& param, std::chrono::milliseconds limit) {
  if (auto room = threads_can_start(x265_opening_threads()); !room)
    return std::unexpected(GpuError::codec("x265_encoder_open", room.error().code, room.error().text));
  struct Opening {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    bool given_up = false;
    x265_encoder* encoder = nullptr;
  };
  auto opening = std::make_shared<Opening>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto started = start_thread([opening, param, ended] {
    pthread_setname_np(pthread_self(), "x265");  // x265's own threads take the name from here
    x265_encoder* encoder = x265_encoder_open(param.get());
    {
      std::lock_guard lock(opening->mutex);
      if (opening->given_up && encoder != nullptr) x265_encoder_close(encoder);
      if (!opening->given_up) opening->encoder = encoder;
      opening->done = true;
      opening->done_changed.notify_all();
    }
    ended->store(true);
  });
  if (!started)
    return std::unexpected(GpuError::codec("x265_encoder_open", started.error().code, started.error().text));
  std::thread opener = std::move(*started);
  std::unique_lock lock(opening->mutex);
  if (!opening->done_changed.wait_for(lock, limit, [&] { return opening->done; })) {
    opening->given_up = true;
    lock.unlock();
    keep_background_thread(std::move(opener), std::move(ended));
    return std::unexpected(GpuError::codec(
        "x265_encoder_open", ETIMEDOUT,
        fmt::format("no answer within {:g} s: it waits for a thread that did not start", limit.count() / 1000.0)));
  }
  X265Ptr encoder(opening->encoder);
  lock.unlock();
  opener.join();
  if (!encoder) return std::unexpected(GpuError::text_only("x265_encoder_open failed"));
  return encoder;
}

// The encoder's memory: its NV12 inputs and the two chroma planes x265 takes apart.
struct X265Pictures {
  std::vector<Nv12Picture> inputs;
  std::uint32_t chroma_width = 0;
  std::uint32_t chroma_height = 0;
  ByteArray u;
  ByteArray v;
};

std::expected<X265Pictures, GpuError> allocate_pictures(const EncoderParams& params, std::uint32_t input_count) {
  const auto out_of_memory = [] {
    return std::unexpected(GpuError::text_only("out of memory for the encoder's pictures"));
  };
  X265Pictures pictures;
  pictures.inputs.reserve(input_count);
  for (std::uint32_t i = 0; i < input_count; ++i) {
    auto input = Nv12Picture::allocate(params.width, params.height);
    if (!input) return out_of_memory();
    pictures.inputs.push_back(std::move(*input));
  }
  pictures.chroma_width = (params.width + 1) / 2;
  pictures.chroma_height = (params.height + 1) / 2;
  const std::size_t chroma = std::size_t{pictures.chroma_width} * pictures.chroma_height;
  auto u = ByteArray::allocate(chroma);
  auto v = ByteArray::allocate(chroma);
  if (!u || !v) return out_of_memory();
  pictures.u = std::move(*u);
  pictures.v = std::move(*v);
  return pictures;
}

class X265Encoder final : public VideoEncoder {
 public:
  X265Encoder(const EncoderParams& params, X265Pictures pictures, std::chrono::milliseconds open_limit)
      : params_(params), pictures_(std::move(pictures)), open_limit_(open_limit) {}

  std::expected<void, GpuError> open() {
    auto param = make_param(params_);
    if (!param) return std::unexpected(param.error());
    auto encoder = open_x265(*param, open_limit_);
    if (!encoder) return std::unexpected(encoder.error());
    PicturePtr in(x265_picture_alloc());
    if (!in) return std::unexpected(GpuError::text_only("x265_picture_alloc failed"));
    x265_picture_init(param->get(), in.get());
    x265_picture_init(param->get(), &out_);
    param_ = std::move(*param);
    encoder_ = std::move(*encoder);
    in_ = std::move(in);
    return {};
  }

  const EncoderParams& params() const override { return params_; }
  std::uint32_t input_count() const override { return static_cast<std::uint32_t>(pictures_.inputs.size()); }
  Nv12Picture* cpu_input(std::uint32_t index) override {
    return index < pictures_.inputs.size() ? &pictures_.inputs[index] : nullptr;
  }

  // x265 encodes synchronously: the call cannot outlast a time-out, so none is applied.
  std::expected<EncodedPicture, GpuError> encode(std::uint32_t index, bool force_idr, std::uint32_t) override {
    if (index >= pictures_.inputs.size()) return std::unexpected(GpuError::text_only("no such encoder input"));
    if (output_held_) return std::unexpected(GpuError::text_only("the previous encoded picture is still held"));
    if (!encoder_) return std::unexpected(GpuError::text_only("x265 could not be opened again"));
    const std::uint64_t frame_index = frame_counter_++;

    // x265 takes three planes; NV12 input is not supported by this release.
    const Nv12Picture& input = pictures_.inputs[index];
    const std::uint32_t chroma_width = pictures_.chroma_width;
    split_chroma(input.chroma.data(), input.chroma_stride(), {pictures_.u.data(), static_cast<std::ptrdiff_t>(chroma_width)},
                 {pictures_.v.data(), static_cast<std::ptrdiff_t>(chroma_width)}, chroma_width, pictures_.chroma_height);
    in_->planes[0] = const_cast<std::uint8_t*>(input.luma.data());
    in_->planes[1] = pictures_.u.data();
    in_->planes[2] = pictures_.v.data();
    in_->stride[0] = static_cast<int>(input.luma_stride());
    in_->stride[1] = static_cast<int>(chroma_width);
    in_->stride[2] = static_cast<int>(chroma_width);
    in_->pts = static_cast<int64_t>(frame_index);
    in_->sliceType = (force_idr || idr_pending_) ? X265_TYPE_IDR : X265_TYPE_AUTO;

    x265_nal* nals = nullptr;
    std::uint32_t nal_count = 0;
    const int got = x265_encoder_encode(encoder_.get(), &nals, &nal_count, in_.get(), &out_);
    if (got < 0) return std::unexpected(GpuError::codec("x265_encoder_encode", got, {}));
    // Without lookahead, B-frames and frame threads every picture comes back at once; a
    // picture held back would shift every later frame, so it is an error.
    if (got == 0 || nal_count == 0) {
      return std::unexpected(GpuError::text_only("x265 held a picture back instead of returning it"));
    }
    idr_pending_ = false;
    std::size_t size = 0;
    for (std::uint32_t i = 0; i < nal_count; ++i) size += nals[i].sizeBytes;

    EncodedPicture picture(this);
    picture.kind = kind_of(out_.sliceType);
    picture.raw_type = static_cast<std::uint32_t>(out_.sliceType);
    // x265 lays the NAL units of one call out back to back.
    picture.bytes = {nals[0].payload, size};
    picture.frame_index = frame_index;
    picture.average_qp = static_cast<std::uint32_t>(std::max(out_.frameData.qp, 0.0) + 0.5);
    output_held_ = true;
    return picture;
  }

  std::expected<void, GpuError> set_bitrate(std::uint32_t kbps) override {
    if (output_held_) return std::unexpected(GpuError::text_only("the previous encoded picture is still held"));
    EncoderParams next = params_;
    next.kbps = kbps;
    auto param = make_param(next);
    if (!param) return std::unexpected(param.error());
    // The old encoder goes first, so that the two never need their threads at once.
    encoder_.reset();
    auto encoder = open_x265(*param, open_limit_);
    if (!encoder) return std::unexpected(encoder.error());
    encoder_ = std::move(*encoder);
    param_ = std::move(*param);
    params_.kbps = kbps;
    // The new encoder's stream starts over; say so with parameter sets on its first picture.
    idr_pending_ = true;
    return {};
  }

 protected:
  void release_output() override { output_held_ = false; }

 private:
  EncoderParams params_;
  X265Pictures pictures_;
  std::chrono::milliseconds open_limit_;
  ParamPtr param_;
  X265Ptr encoder_;
  PicturePtr in_;
  x265_picture out_{};
  std::uint64_t frame_counter_ = 0;
  bool output_held_ = false;
  bool idr_pending_ = false;
};

}  // namespace

std::expected<std::unique_ptr<VideoEncoder>, GpuError> open_x265_encoder(const EncoderParams& params,
                                                                        std::uint32_t input_count,
                                                                        std::chrono::milliseconds open_limit) {
  if (params.width == 0 || params.height == 0 || params.width % 2 != 0 || params.height % 2 != 0) {
    return std::unexpected(GpuError::text_only("the encode size must be even and not zero"));
  }
  if (params.width > 16384 || params.height > 16384) {
    return std::unexpected(GpuError::text_only("the encode size is above 16384"));
  }
  if (input_count == 0) return std::unexpected(GpuError::text_only("an encoder needs at least one input"));
  auto pictures = allocate_pictures(params, input_count);
  if (!pictures) return std::unexpected(pictures.error());
  auto encoder = std::make_unique<X265Encoder>(params, std::move(*pictures), open_limit);
  if (auto opened = encoder->open(); !opened) return std::unexpected(opened.error());
  return encoder;
}

std::expected<std::unique_ptr<VideoEncoder>, GpuError> open_video_encoder(const EncoderParams& params,
                                                                          std::uint32_t input_count) {
  return open_x265_encoder(params, input_count, X265_OPEN_LIMIT);
}

}  // namespace glw
