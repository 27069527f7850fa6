/*
 * Decodes HEVC with NVIDIA's parser and hardware decoder, all steered through one heap-allocated
 * DecoderState that the parser hands to its callbacks. create_nv_decoder makes a context lock and
 * the parser, but the hardware decoder appears only when on_sequence meets a sequence header.
 * decode_access_unit empties the four display slots, feeds one packet, and returns the newest slot
 * that on_display filled. map_picture maps that picture's NV12 surface into a MappedFrame, which
 * unmaps it when dropped.
 */
#include "platform/detail/nvdec_decoder.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace glw::nvdec {

namespace {

// Adds 63 in 64 bits so values near the top of uint32 do not wrap, then clamps: 1080 becomes 1088,
// while 4294967295 rounds to 4294967296 and is held at 4294967295.
std::uint32_t round_up_64(std::uint32_t value) {
  const std::uint64_t rounded = (std::uint64_t{value} + 63) / 64 * 64;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(rounded, std::numeric_limits<std::uint32_t>::max()));
}

bool fits_short(int value) {
  return value >= std::numeric_limits<short>::min() && value <= std::numeric_limits<short>::max();
}

// Whether the existing decoder can take this sequence as it is.
bool decoder_fits(const DecoderState& state, const CUVIDEOFORMAT& format, std::uint32_t width, std::uint32_t height,
                  std::uint32_t surfaces) {
  // Reuse needs a valid decoder, an unchanged display size, a coded size and surface count no
  // larger than before, and the same chroma format and bit depth; a smaller display size still
  // forces a new decoder.
  const DecoderShape& shape = state.shape;
  return state.valid && state.width == width && state.height == height && state.luma_rows == height &&
         format.coded_width <= shape.coded_width && format.coded_height <= shape.coded_height &&
         surfaces <= shape.surfaces && format.chroma_format == shape.chroma &&
         format.bit_depth_luma_minus8 == shape.bit_depth_minus8;
}

}  // namespace

std::optional<CUVIDDECODECREATEINFO> decoder_create_info(const DecoderState& state, const CUVIDEOFORMAT& format,
                                                         std::uint32_t surfaces) {
  const auto& area = format.display_area;
  // The decoder's display_area fields are shorts, so each edge is checked before the narrowing
  // casts below.
  if (!fits_short(area.left) || !fits_short(area.top) || !fits_short(area.right) || !fits_short(area.bottom)) {
    return std::nullopt;
  }
  CUVIDDECODECREATEINFO info{};
  info.ulWidth = format.coded_width;
  info.ulHeight = format.coded_height;
  info.ulNumDecodeSurfaces = surfaces;
  info.CodecType = format.codec;
  info.ChromaFormat = format.chroma_format;
  info.ulCreationFlags = cudaVideoCreate_PreferCUVID;
  info.bitDepthMinus8 = format.bit_depth_luma_minus8;
  // The caller's cap rounded up to 64, unless this sequence's coded size is larger: a 1920×1080
  // cap gives 1920×1088.
  info.ulMaxWidth = std::max(round_up_64(state.max_width), format.coded_width);
  info.ulMaxHeight = std::max(round_up_64(state.max_height), format.coded_height);
  info.display_area.left = static_cast<short>(area.left);
  info.display_area.top = static_cast<short>(area.top);
  info.display_area.right = static_cast<short>(area.right);
  info.display_area.bottom = static_cast<short>(area.bottom);
  info.OutputFormat = cudaVideoSurfaceFormat_NV12;
  info.DeinterlaceMode = cudaVideoDeinterlaceMode_Weave;
  // The target is the display area's own size: right 1920 and left 0 give a 1920-wide target.
  info.ulTargetWidth = static_cast<std::uint32_t>(area.right - area.left);
  info.ulTargetHeight = static_cast<std::uint32_t>(area.bottom - area.top);
  info.ulNumOutputSurfaces = 2;
  info.vidLock = state.lock;
  return info;
}

// Returning 0 fails the sequence; otherwise the returned count is the number of decode surfaces,
// replacing the placeholder of 1 given at creation.
int CUDAAPI on_sequence(void* user, CUVIDEOFORMAT* format) {
  auto* state = static_cast<DecoderState*>(user);
  if (state == nullptr || format == nullptr) return 0;
  const int signed_width = format->display_area.right - format->display_area.left;
  const int signed_height = format->display_area.bottom - format->display_area.top;
  if (signed_width < 0 || signed_height < 0) return 0;
  const auto width = static_cast<std::uint32_t>(signed_width);
  const auto height = static_cast<std::uint32_t>(signed_height);
  // Recorded separately so callers can tell this refusal apart through NvDecoder::too_large().
  if (width > state->max_width || height > state->max_height) {
    state->too_large = true;
    return 0;
  }
  // The parser's minimum (taken as 1 when it reports 0) plus four spare: a minimum of 8 gives 12
  // surfaces.
  const std::uint32_t surfaces = std::max<std::uint32_t>(format->min_num_decode_surfaces, 1) + 4;
  const CuvidApi& cuvid = *state->cuvid;

  if (state->decoder != nullptr) {
    if (decoder_fits(*state, *format, width, height, surfaces)) return static_cast<int>(surfaces);
    // The old decoder is destroyed and marked invalid first, so if creation below fails no decoder
    // remains and map_picture refuses.
    cuvid.cuvidDestroyDecoder(state->decoder);
    state->decoder = nullptr;
    state->valid = false;
  }

  const auto info = decoder_create_info(*state, *format, surfaces);
  if (!info) return 0;
  CUVIDDECODECREATEINFO create = *info;
  CUvideodecoder decoder = nullptr;
  if (cuvid.cuvidCreateDecoder(&decoder, &create) != CUDA_SUCCESS) return 0;
  state->decoder = decoder;
  state->valid = true;
  state->width = width;
  state->height = height;
  // The output surface is the target size, so its chroma rows begin right after height rows of
  // luma.
  state->luma_rows = height;
  state->shape = {format->coded_width, format->coded_height, surfaces, format->chroma_format,
                  format->bit_depth_luma_minus8};
  return static_cast<int>(surfaces);
}

// A picture that fails to decode is counted and reported to the parser with 0; without a decoder
// nothing is submitted.
int CUDAAPI on_decode(void* user, CUVIDPICPARAMS* picture) {
  auto* state = static_cast<DecoderState*>(user);
  if (state == nullptr || picture == nullptr || state->decoder == nullptr) return 0;
  if (state->cuvid->cuvidDecodePicture(state->decoder, picture) != CUDA_SUCCESS) {
    ++state->decode_failures;
    return 0;
  }
  return 1;
}

int CUDAAPI on_display(void* user, CUVIDPARSERDISPINFO* info) {
  auto* state = static_cast<DecoderState*>(user);
  if (state == nullptr) return 0;
  if (info == nullptr) return 1;  // end of stream
  // The first empty slot takes the picture, so later slots hold newer pictures; the stored
  // progressive flag (1 or 0) can never equal SLOT_EMPTY.
  for (DisplaySlot& slot : state->slots) {
    if (slot.state == SLOT_EMPTY) {
      slot.timestamp = info->timestamp;
      slot.picture_index = info->picture_index;
      slot.state = info->progressive_frame != 0 ? 1 : 0;
      break;
    }
  }
  return 1;  // with every slot full the picture is dropped
}

NvDecoder::NvDecoder(NvDecoder&& other) noexcept
    : cuda_(other.cuda_), state_(std::move(other.state_)), parser_(std::exchange(other.parser_, nullptr)) {}

NvDecoder::~NvDecoder() {
  if (!state_) return;
  const CuvidApi& cuvid = *state_->cuvid;
  // The parser goes first because its callbacks use the decoder; the context lock the decoder was
  // created with is released last.
  if (parser_ != nullptr) cuvid.cuvidDestroyVideoParser(parser_);
  if (state_->decoder != nullptr) cuvid.cuvidDestroyDecoder(state_->decoder);
  if (state_->lock != nullptr) cuvid.cuvidCtxLockDestroy(state_->lock);
}

MappedFrame::MappedFrame(MappedFrame&& other) noexcept
    : cuvid_(std::exchange(other.cuvid_, nullptr)), decoder_(other.decoder_), view_(other.view_) {}

MappedFrame::~MappedFrame() {
  if (cuvid_ != nullptr) cuvid_->cuvidUnmapVideoFrame64(decoder_, view_.device_pointer);
}

std::expected<DecoderCaps, GpuError> query_decoder_caps(const CuvidApi& cuvid, const CudaApi& cuda) {
  CUVIDDECODECAPS caps{};
  // Asks only about HEVC 4:2:0 at 8 bits; an unsupported format is a successful result with
  // supported false.
  caps.eCodecType = cudaVideoCodec_HEVC;
  caps.eChromaFormat = cudaVideoChromaFormat_420;
  caps.nBitDepthMinus8 = 0;
  if (auto ok = check_cu_result(cuda, cuvid.cuvidGetDecoderCaps(&caps), "cuvidGetDecoderCaps"); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return DecoderCaps{caps.bIsSupported != 0, caps.nMaxWidth, caps.nMaxHeight};
}

std::expected<DecoderCaps, GpuError> query_decoder_caps() {
  auto cuvid = shared_cuvid_api();
  if (!cuvid) return std::unexpected(std::move(cuvid.error()));
  auto cuda = cuda_api();
  if (!cuda) return std::unexpected(std::move(cuda.error()));
  return query_decoder_caps(**cuvid, **cuda);
}

std::expected<NvDecoder, GpuError> create_nv_decoder(const CuvidApi& cuvid, const CudaApi& cuda, CUcontext context,
                                                     std::uint32_t max_width, std::uint32_t max_height) {
  CUvideoctxlock lock = nullptr;
  if (auto ok = check_cu_result(cuda, cuvid.cuvidCtxLockCreate(&lock, context), "cuvidCtxLockCreate"); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Kept on the heap so its address, handed to the parser as user data, survives moves of the
  // NvDecoder.
  auto state = std::make_unique<DecoderState>();
  state->lock = lock;
  state->max_width = max_width;
  state->max_height = max_height;
  state->cuvid = &cuvid;

  CUVIDPARSERPARAMS params{};
  params.CodecType = cudaVideoCodec_HEVC;
  // A placeholder until on_sequence returns the real count; a display delay of 0 asks the parser
  // to hold no pictures back.
  params.ulMaxNumDecodeSurfaces = 1;
  params.ulClockRate = 0;
  params.ulErrorThreshold = 0;
  params.ulMaxDisplayDelay = 0;
  params.pUserData = state.get();
  params.pfnSequenceCallback = on_sequence;
  params.pfnDecodePicture = on_decode;
  params.pfnDisplayPicture = on_display;
  CUvideoparser parser = nullptr;
  if (const CUresult code = cuvid.cuvidCreateVideoParser(&parser, &params); code != CUDA_SUCCESS) {
    GpuError error = cuda_error(cuda, "cuvidCreateVideoParser", code);
    // Nothing owns the lock yet, so a parser failure destroys it here.
    cuvid.cuvidCtxLockDestroy(lock);
    return std::unexpected(std::move(error));
  }
  NvDecoder decoder(cuda, std::move(state));
  decoder.parser_ = parser;
  return decoder;
}

std::expected<NvDecoder, GpuError> create_nv_decoder(const CudaContext& context, std::uint32_t max_width,
                                                     std::uint32_t max_height) {
  auto cuvid = shared_cuvid_api();
  if (!cuvid) return std::unexpected(std::move(cuvid.error()));
  auto cuda = cuda_api();
  if (!cuda) return std::unexpected(std::move(cuda.error()));
  return create_nv_decoder(**cuvid, **cuda, context.get(), max_width, max_height);
}

std::expected<std::optional<DecodedPicture>, GpuError> decode_access_unit(NvDecoder& decoder,
                                                                          std::span<const std::uint8_t> bytes,
                                                                          std::int64_t timestamp) {
  // The packet's payload size is 32-bit, so larger units are refused before the cast.
  if (std::uint64_t{bytes.size()} > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(GpuError::text_only(ACCESS_UNIT_TOO_BIG));
  }
  DecoderState& state = *decoder.state_;
  // Emptying the slots first means only pictures displayed during this feed can be returned.
  for (DisplaySlot& slot : state.slots) slot.state = SLOT_EMPTY;

  CUVIDSOURCEDATAPACKET packet{};
  // Marking the end of the picture lets the parser finish this unit now instead of waiting for the
  // next one.
  packet.flags = CUVID_PKT_TIMESTAMP | CUVID_PKT_ENDOFPICTURE;
  packet.payload_size = static_cast<tcu_ulong>(bytes.size());
  packet.payload = bytes.data();
  packet.timestamp = timestamp;
  if (auto ok = check_cu_result(*decoder.cuda_, state.cuvid->cuvidParseVideoData(decoder.parser_, &packet),
                                "cuvidParseVideoData");
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Scans from the last slot: if on_display filled slots 0 and 1, slot 1 is returned and slot 0's
  // picture is skipped.
  for (auto slot = state.slots.rbegin(); slot != state.slots.rend(); ++slot) {
    if (slot->state != SLOT_EMPTY) return DecodedPicture{slot->timestamp, slot->picture_index, slot->state};
  }
  return std::nullopt;
}

std::expected<MappedFrame, GpuError> map_picture(NvDecoder& decoder, const DecodedPicture& picture, CUstream stream) {
  const DecoderState& state = *decoder.state_;
  // Without a decoder for the current sequence there is no surface to map.
  if (!state.valid) return std::unexpected(GpuError::text_only(NO_SEQUENCE_HEADER));
  CUVIDPROCPARAMS params{};
  params.progressive_frame = picture.progressive;
  params.output_stream = stream;
  unsigned long long device_pointer = 0;
  unsigned int pitch = 0;
  if (auto ok = check_cu_result(*decoder.cuda_,
                                state.cuvid->cuvidMapVideoFrame64(state.decoder, picture.picture_index,
                                                                  &device_pointer, &pitch, &params),
                                "cuvidMapVideoFrame64");
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return MappedFrame(state, NvFrameView{device_pointer, pitch, state.width, state.height, state.luma_rows});
}

}  // namespace glw::nvdec
