#pragma once
// The host's video encoder behind one seam: NVENC on the capture device on Windows, libx265
// on Linux. Each picture is prepared into one of the encoder's inputs and that input encoded;
// the bytes come back as an EncodedPicture that stays valid until it is released. Inputs in
// memory (Linux) are written by the caller; inputs on the GPU (Windows) are prepared by the
// encoder itself from the desktop image of the capture that opened it.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "platform/gpu_error.hpp"
#include "platform/nv12_picture.hpp"

namespace glw {

struct EncoderParams {
  std::uint32_t width = 0;       // the encode size, equal to the inputs' size
  std::uint32_t height = 0;
  std::uint32_t max_width = 0;   // the largest size a later reconfiguration may ask for
  std::uint32_t max_height = 0;
  std::uint32_t fps = 0;         // frames per second (denominator 1)
  std::uint32_t kbps = 0;        // target bitrate
  bool nv12 = true;              // NV12 inputs; otherwise 32-bit BGRA (NVENC only)
};

// The class of an encoded picture. The numbers are fixed: they travel in the trace table.
enum class PictureKind : std::uint32_t { Idr = 0, Intra = 1, Predicted = 2, Other = 3 };

const char* picture_kind_name(PictureKind kind);

// Bits per second for a kbps figure, saturated at the largest 32-bit value.
std::uint32_t bits_per_second(std::uint32_t kbps);
// One frame's worth of bits: the VBV buffer of a low-delay stream (fps 0 counts as 1).
std::uint32_t one_frame_of_bits(std::uint32_t bits_per_second, std::uint32_t fps);

class VideoEncoder;

// The pointer as the prep pass draws it: the top-left of its shape in output coordinates.
struct PrepPointer {
  std::int32_t x = 0, y = 0;
  bool visible = false;
};

// One encoded picture while the encoder still holds its output. Move-only; releasing it (or
// dropping it) hands the output back, after which `bytes` must not be read. Release it before
// the next encode and before its encoder is dropped.
class EncodedPicture {
 public:
  PictureKind kind = PictureKind::Other;
  std::uint32_t raw_type = 0;  // the backend's own picture type
  std::span<const std::uint8_t> bytes;
  std::uint64_t frame_index = 0;  // the encoder's count of pictures submitted before this one
  std::uint32_t average_qp = 0;

  EncodedPicture() = default;
  explicit EncodedPicture(VideoEncoder* owner) : owner_(owner) {}
  EncodedPicture(EncodedPicture&& other) noexcept;
  EncodedPicture& operator=(EncodedPicture&& other) noexcept;
  EncodedPicture(const EncodedPicture&) = delete;
  EncodedPicture& operator=(const EncodedPicture&) = delete;
  ~EncodedPicture() { release(); }

  bool held() const { return owner_ != nullptr; }
  void release();

 private:
  VideoEncoder* owner_ = nullptr;
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;

  // The parameters in force (kbps follows each successful bitrate change).
  virtual const EncoderParams& params() const = 0;
  virtual std::uint32_t input_count() const = 0;
  // The input to write the next picture into, when inputs live in memory (Linux); null for
  // inputs on the GPU and for an index out of range.
  virtual Nv12Picture* cpu_input(std::uint32_t index) = 0;

  // Encodes the picture in input `index`, as an IDR with its parameter sets when
  // `force_idr`, waiting at most `timeout_ms` for the result. The frame index advances even
  // when the call fails. An index out of range is "no such encoder input".
  virtual std::expected<EncodedPicture, GpuError> encode(std::uint32_t index, bool force_idr,
                                                         std::uint32_t timeout_ms) = 0;
  // Retargets a running encoder; on failure the recorded kbps stays as it was.
  virtual std::expected<void, GpuError> set_bitrate(std::uint32_t kbps) = 0;

  // True when the encoder prepares its inputs itself (on the GPU, from its capture's desktop
  // image); the caller then never writes them and calls prepare_input() before each encode.
  virtual bool prepares_inputs() const { return false; }
  // The pointer planes the prep pass blends in: 256 x 256 RGBA each, rows of 1024 bytes, and
  // the part of them in use. They stay until the next call.
  virtual void set_pointer_planes(std::span<const std::uint8_t> /*blend*/, std::span<const std::uint8_t> /*invert*/,
                                  std::uint32_t /*width*/, std::uint32_t /*height*/) {}
  // Prepares the capture's latest desktop image with the pointer over it into input `index`,
  // HDR desktops at `white` (SDR white as a multiple of 80 nits). Without an image yet, or for
  // an index beyond the inputs, it draws nothing.
  virtual std::expected<void, GpuError> prepare_input(std::uint32_t /*index*/, const PrepPointer& /*pointer*/,
                                                      float /*white*/) {
    return {};
  }

 protected:
  friend class EncodedPicture;
  // Hands the output of the last encode back (unlock and unmap on NVENC).
  virtual void release_output() = 0;
};

// The system's encoder for `input_count` inputs of the given size, inputs in memory. Linux:
// libx265. Windows: NVENC is opened by the screen capture on its own device
// (ScreenCapture::open_encoder); this answers "the video encoder is not available on this
// system yet".
std::expected<std::unique_ptr<VideoEncoder>, GpuError> open_video_encoder(const EncoderParams& params,
                                                                          std::uint32_t input_count);

}  // namespace glw
