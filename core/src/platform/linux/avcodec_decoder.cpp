// The Linux stand-in for NVDEC: FFmpeg's HEVC decoder with no frame of delay (low-delay flag,
// slice threads only: frame threads would hold one picture back per thread). Each feed is one
// complete access unit in one packet; the newest picture it completes is kept for the copy
// into an NV12 plane slot.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/byte_array.hpp"
#include "base/log_limit.hpp"
#include "platform/clock.hpp"
#include "platform/video_decoder.hpp"

namespace glw {
namespace {

// libavcodec's decoder takes pictures up to this size; HEVC's largest level stops here too.
constexpr std::uint32_t MAX_DECODE_WIDTH = 8192;
constexpr std::uint32_t MAX_DECODE_HEIGHT = 4320;
constexpr int MAX_SLICE_THREADS = 4;

// FFmpeg's own fatal lines go to the log, never straight to standard error, which may be a
// pipe nobody reads; the lesser ones would only repeat what the decoder's counters say.
void forward_av_log(void*, int level, const char* format, va_list args) {
  if (level > av_log_get_level()) return;
  char text[512] = {};
  int print_prefix = 1;
  av_log_format_line2(nullptr, level, format, args, text, sizeof text, &print_prefix);
  std::string_view line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  GLW_LOG_LIMITED(LogLevel::Error, 1, now_us(), "libavcodec: {}", line);
}

struct ContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

bool is_8bit_420(int format) {
  return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_NV12;
}

class AvcodecSession final : public DecoderSession {
 public:
  AvcodecSession() {
    // The stand-in reports trouble through its counters; FFmpeg's own lines would mostly
    // repeat them.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
      av_log_set_level(AV_LOG_FATAL);
      av_log_set_callback(forward_av_log);
    });
  }

  std::expected<void, GpuError> start() {
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    newest_.reset(av_frame_alloc());
    if (!packet_ || !frame_ || !newest_) return std::unexpected(GpuError::text_only("out of memory for the decoder"));
    return {};
  }

  DecoderCaps caps() const override { return {true, MAX_DECODE_WIDTH, MAX_DECODE_HEIGHT}; }

  std::expected<void, GpuError> recreate(std::uint32_t max_width, std::uint32_t max_height) override {
    context_.reset();
    av_frame_unref(newest_.get());
    failures_ = 0;
    too_large_ = false;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (codec == nullptr) return std::unexpected(GpuError::text_only("libavcodec has no HEVC decoder"));
    std::unique_ptr<AVCodecContext, ContextFree> context(avcodec_alloc_context3(codec));
    if (!context) return std::unexpected(GpuError::text_only("avcodec_alloc_context3 failed"));
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->thread_type = FF_THREAD_SLICE;
    context->thread_count =
        static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, MAX_SLICE_THREADS));
    context->opaque = this;
    context->get_format = &AvcodecSession::pick_format;
    // A slice cut short (a frame that lost data) fails instead of being concealed: the
    // failure count is what makes the viewer ask for a keyframe.
    context->err_recognition |= AV_EF_EXPLODE;
    if (const int r = avcodec_open2(context.get(), codec, nullptr); r < 0) {
      return std::unexpected(GpuError::codec("avcodec_open2", r, av_error_text(r)));
    }
    max_width_ = max_width;
    max_height_ = max_height;
    context_ = std::move(context);
    return {};
  }

  bool has_decoder() const override { return context_ != nullptr; }

  // The next watch starts without a decoder: its frames wait for its own size marker.
  void end_watch() override {
    context_.reset();
    av_frame_unref(newest_.get());
  }

  std::expected<std::optional<DecodedPicture>, GpuError> feed(std::span<const std::uint8_t> access_unit,
                                                              std::int64_t timestamp) override {
    if (!context_) return std::unexpected(GpuError::text_only("no decoder yet"));
    if (access_unit.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
      return std::unexpected(GpuError::text_only("access unit above 2 GiB"));
    }
    // An empty packet would start draining the decoder for good: there is nothing to feed.
    if (access_unit.empty()) return std::nullopt;

    // The bitstream reader may read a little past the end: the packet ends in zeros.
    // It grows to the largest access unit so far, at least doubling so that a stream of ever
    // larger ones allocates (and zeroes) seldom; without the memory this one is not decoded.
    const std::size_t padded_size = access_unit.size() + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!padded_.resize(padded_size)) {
      auto grown = ByteArray::allocate(std::max(padded_size, 2 * padded_.capacity()));
      if (!grown) grown = ByteArray::allocate(padded_size);
      if (!grown) return std::unexpected(GpuError::text_only("out of memory for an access unit"));
      padded_ = std::move(*grown);
    }
    std::memcpy(padded_.data(), access_unit.data(), access_unit.size());
    std::memset(padded_.data() + access_unit.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet_->data = padded_.data();
    packet_->size = static_cast<int>(access_unit.size());
    packet_->pts = timestamp;
    packet_->dts = timestamp;

    bool failed = avcodec_send_packet(context_.get(), packet_.get()) < 0;
    bool got = false;
    for (;;) {
      const int r = avcodec_receive_frame(context_.get(), frame_.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) {
        failed = true;
        break;
      }
      if (frame_->width < 0 || frame_->height < 0 || static_cast<std::uint32_t>(frame_->width) > max_width_ ||
          static_cast<std::uint32_t>(frame_->height) > max_height_) {
        too_large_ = true;
      } else if ((frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame_->decode_error_flags != 0 ||
                 !is_8bit_420(frame_->format)) {
        failed = true;
      } else {
        av_frame_unref(newest_.get());
        av_frame_move_ref(newest_.get(), frame_.get());
        got = true;
      }
      av_frame_unref(frame_.get());
    }
    // Pictures of a stream above the maximum fail by design: the flag says it once.
    if (failed && !too_large_) ++failures_;
    if (!got) return std::nullopt;
    DecodedPicture picture;
    picture.timestamp = newest_->pts;
    picture.index = ++picture_number_;
    picture.progressive = true;
    picture.width = static_cast<std::uint32_t>(newest_->width);
    picture.height = static_cast<std::uint32_t>(newest_->height);
    return picture;
  }

  std::uint32_t decode_failures() const override { return failures_; }
  bool too_large() const override { return too_large_; }

  std::expected<void, GpuError> copy_to_slot(const DecodedPicture& picture, PlaneSlot& slot) override {
    if (newest_->data[0] == nullptr || picture.index != picture_number_) {
      return std::unexpected(GpuError::text_only("that picture is no longer held by the decoder"));
    }
    auto* cpu_slot = dynamic_cast<CpuPlaneSlot*>(&slot);
    if (cpu_slot == nullptr) return std::unexpected(GpuError::text_only("not a plane slot in memory"));
    const auto width = static_cast<std::uint32_t>(newest_->width);
    const auto height = static_cast<std::uint32_t>(newest_->height);
    auto target = cpu_slot->prepare(width, height);
    if (!target) return std::unexpected(target.error());
    Nv12Picture& out = **target;
    copy_plane({newest_->data[0], newest_->linesize[0]}, out.luma.data(), out.luma_stride(), width, height);
    if (newest_->format == AV_PIX_FMT_NV12) {
      copy_plane({newest_->data[1], newest_->linesize[1]}, out.chroma.data(), out.chroma_stride(),
                 out.chroma_width() * 2, out.chroma_height());
    } else {
      join_chroma({newest_->data[1], newest_->linesize[1]}, {newest_->data[2], newest_->linesize[2]},
                  out.chroma.data(), out.chroma_stride(), out.chroma_width(), out.chroma_height());
    }
    return {};
  }

 private:
  // Called when a sequence's parameters take effect, before any of its pictures is decoded:
  // a sequence above the maximum, or not 8-bit 4:2:0, is refused there.
  static AVPixelFormat pick_format(AVCodecContext* context, const AVPixelFormat* formats) {
    auto* self = static_cast<AvcodecSession*>(context->opaque);
    if (context->width < 0 || context->height < 0 || static_cast<std::uint32_t>(context->width) > self->max_width_ ||
        static_cast<std::uint32_t>(context->height) > self->max_height_) {
      self->too_large_ = true;
      return AV_PIX_FMT_NONE;
    }
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
      if (is_8bit_420(*f)) return *f;
    }
    return AV_PIX_FMT_NONE;
  }

  std::unique_ptr<AVCodecContext, ContextFree> context_;
  std::unique_ptr<AVPacket, PacketFree> packet_;
  std::unique_ptr<AVFrame, FrameFree> frame_;
  std::unique_ptr<AVFrame, FrameFree> newest_;
  ByteArray padded_;
  std::uint32_t max_width_ = 0;
  std::uint32_t max_height_ = 0;
  std::uint32_t failures_ = 0;
  bool too_large_ = false;
  std::int32_t picture_number_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<DecoderSession>, GpuError> open_decoder_session(const OutputInfo&) {
  auto session = std::make_unique<AvcodecSession>();
  if (auto started = session->start(); !started) return std::unexpected(started.error());
  return session;
}

bool decoder_needs_nvidia() { return false; }

}  // namespace glw
