#pragma once
// HEVC decoding with NVIDIA's video parser and decoder (CUVID). The parser calls back when it
// meets a sequence header (to create, keep or re-create the hardware decoder), when a picture
// is ready to decode and when one is ready to display. Each fed access unit gives at most one
// picture: the newest one displayed during that feed. Runs against any CuvidApi / CudaApi
// table, so tests drive it with fake ones.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "platform/detail/cuda_context.hpp"
#include "platform/detail/cuda_declarations.hpp"
#include "platform/gpu_error.hpp"
#include "platform/detail/nvidia_loader.hpp"

namespace glw::nvdec {

inline constexpr const char* ACCESS_UNIT_TOO_BIG = "access unit above 4 GiB";
inline constexpr const char* NO_SEQUENCE_HEADER = "no sequence header yet";

struct DecoderCaps {
  bool supported = false;
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
};

struct DecodedPicture {
  std::int64_t timestamp = 0;
  std::int32_t picture_index = 0;
  std::uint8_t progressive = 0;
};

inline constexpr std::uint8_t SLOT_EMPTY = 2;

struct DisplaySlot {
  std::int64_t timestamp = 0;
  std::int32_t picture_index = 0;
  std::uint8_t state = SLOT_EMPTY;  // otherwise the progressive flag
};

// What a hardware decoder was made for. A later sequence keeps it only while everything
// still fits: the same display size, a coded size, surface count, chroma format and bit depth
// it can hold.
struct DecoderShape {
  std::uint32_t coded_width = 0;
  std::uint32_t coded_height = 0;
  std::uint32_t surfaces = 0;
  cudaVideoChromaFormat chroma = cudaVideoChromaFormat_420;
  std::uint32_t bit_depth_minus8 = 0;
};

// The parser callbacks' user data; its address does not change while the parser lives.
struct DecoderState {
  bool valid = false;  // a decoder exists for the current sequence
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t luma_rows = 0;
  std::array<DisplaySlot, 4> slots{};
  CUvideoctxlock lock = nullptr;
  CUvideodecoder decoder = nullptr;
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  std::uint32_t decode_failures = 0;
  bool too_large = false;
  DecoderShape shape;
  const CuvidApi* cuvid = nullptr;
};

// The three parser callbacks.
int CUDAAPI on_sequence(void* user, CUVIDEOFORMAT* format);
int CUDAAPI on_decode(void* user, CUVIDPICPARAMS* picture);
int CUDAAPI on_display(void* user, CUVIDPARSERDISPINFO* info);

// The creation parameters for a sequence; nullopt when the display area does not fit the
// decoder's 16-bit fields.
std::optional<CUVIDDECODECREATEINFO> decoder_create_info(const DecoderState& state, const CUVIDEOFORMAT& format,
                                                         std::uint32_t surfaces);

class MappedFrame;

class NvDecoder {
 public:
  NvDecoder(NvDecoder&& other) noexcept;
  NvDecoder& operator=(NvDecoder&&) = delete;
  ~NvDecoder();

  const DecoderState& state() const { return *state_; }
  std::uint32_t decode_failures() const { return state_->decode_failures; }
  bool too_large() const { return state_->too_large; }

 private:
  friend std::expected<NvDecoder, GpuError> create_nv_decoder(const CuvidApi&, const CudaApi&, CUcontext,
                                                              std::uint32_t, std::uint32_t);
  friend std::expected<std::optional<DecodedPicture>, GpuError> decode_access_unit(NvDecoder&,
                                                                                   std::span<const std::uint8_t>,
                                                                                   std::int64_t);
  friend class MappedFrame;
  friend std::expected<MappedFrame, GpuError> map_picture(NvDecoder&, const DecodedPicture&, CUstream);
  NvDecoder(const CudaApi& cuda, std::unique_ptr<DecoderState> state) : cuda_(&cuda), state_(std::move(state)) {}

  const CudaApi* cuda_;
  std::unique_ptr<DecoderState> state_;
  CUvideoparser parser_ = nullptr;
};

// A decoded picture mapped for reading; dropping it unmaps it. At most two can be mapped at
// once, and each must be dropped before its decoder.
class MappedFrame {
 public:
  MappedFrame(MappedFrame&& other) noexcept;
  MappedFrame& operator=(MappedFrame&&) = delete;
  ~MappedFrame();
  const NvFrameView& view() const { return view_; }

 private:
  friend std::expected<MappedFrame, GpuError> map_picture(NvDecoder&, const DecodedPicture&, CUstream);
  MappedFrame(const DecoderState& state, NvFrameView view)
      : cuvid_(state.cuvid), decoder_(state.decoder), view_(view) {}
  // The decoder that mapped the picture unmaps it, even if a later sequence replaced it.
  const CuvidApi* cuvid_;
  CUvideodecoder decoder_;
  NvFrameView view_;
};

// Whether the GPU decodes HEVC 4:2:0 8-bit and up to which size (needs a current context).
std::expected<DecoderCaps, GpuError> query_decoder_caps(const CuvidApi& cuvid, const CudaApi& cuda);
std::expected<DecoderCaps, GpuError> query_decoder_caps();

std::expected<NvDecoder, GpuError> create_nv_decoder(const CuvidApi& cuvid, const CudaApi& cuda, CUcontext context,
                                                     std::uint32_t max_width, std::uint32_t max_height);
std::expected<NvDecoder, GpuError> create_nv_decoder(const CudaContext& context, std::uint32_t max_width,
                                                     std::uint32_t max_height);

// Feeds one complete access unit; gives the newest picture it displayed, if any.
std::expected<std::optional<DecodedPicture>, GpuError> decode_access_unit(NvDecoder& decoder,
                                                                          std::span<const std::uint8_t> bytes,
                                                                          std::int64_t timestamp);

std::expected<MappedFrame, GpuError> map_picture(NvDecoder& decoder, const DecodedPicture& picture, CUstream stream);

}  // namespace glw::nvdec
