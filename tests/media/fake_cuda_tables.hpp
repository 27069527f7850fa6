#pragma once
// Fake CUDA and CUVID tables for tests: plain functions that record their calls into the
// current FakeCuda and answer what it says. The parser runs a script of callbacks per feed.
#include <cstring>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/detail/nvidia_loader.hpp"

namespace glw::test {

// Each event type maps to one parser callback: the sequence, decode or display callback.
struct SequenceEvent {
  CUVIDEOFORMAT format;
};
struct DecodeEvent {};
struct DisplayEvent {
  int picture_index;
  int progressive;
  long long timestamp;
};
using ParserEvent = std::variant<SequenceEvent, DecodeEvent, DisplayEvent>;

struct FakeCuda {
  std::vector<std::string> calls;
  // Keys must match the recorded names exactly, such as "map 2" or "unmap frame 65536". A name
  // that is absent returns success.
  std::map<std::string, CUresult> fail;  // recorded call -> result
  // Parser
  CUVIDPARSERPARAMS parser{};
  // Consumed and cleared by each parse, so a parse with nothing queued runs no callbacks.
  std::vector<ParserEvent> script;  // run by the next cuvidParseVideoData
  // One entry for each event played, in the order played, collected across parses.
  std::vector<int> callback_results;
  CUVIDSOURCEDATAPACKET packet{};
  // Decoder
  std::vector<CUVIDDECODECREATEINFO> created;
  CUVIDDECODECAPS caps_in{};
  CUVIDPROCPARAMS map_params{};
  // Stays -1 until a frame is mapped.
  int mapped_index = -1;
  // Copies
  std::vector<CUDA_MEMCPY2D> copies;
  std::vector<CUstream> streams;
  unsigned stream_flags = 0;
  int decoders_made = 0;
};
// Each fake function writes through this pointer, so it must point at a live FakeCuda whenever a
// fake is called.
inline FakeCuda* fake_cuda = nullptr;

// Codes the packaged header does not name.
inline constexpr CUresult CU_INVALID_VALUE = static_cast<CUresult>(1);

// The call is logged before its result is looked up, so a failing call still shows in the call
// list.
inline CUresult fake_outcome(const std::string& call) {
  fake_cuda->calls.push_back(call);
  auto it = fake_cuda->fail.find(call);
  return it == fake_cuda->fail.end() ? CUDA_SUCCESS : it->second;
}

// Handles the fakes hand out: distinct addresses.
inline char FAKE_HANDLES[16];
template <class T>
T fake_handle(int i) {
  // The index must stay within the 16-byte array. In use here: 0 and 1 are resources, 2 and 3
  // arrays, 5 the stream, 6 the popped context, 7 the lock, 8 the parser and 9 to 12 decoders.
  return reinterpret_cast<T>(&FAKE_HANDLES[i]);
}

inline CUresult CUDAAPI fake_get_error_name(CUresult code, const char** name) {
  switch (static_cast<int>(code)) {
    case 1: *name = "CUDA_ERROR_INVALID_VALUE"; break;
    case 100: *name = "CUDA_ERROR_NO_DEVICE"; break;
    case 700: *name = "CUDA_ERROR_ILLEGAL_ADDRESS"; break;
    // Any other code gets a null name and a non-success result; check_cu_result then leaves the
    // name empty.
    default: *name = nullptr; return CU_INVALID_VALUE;
  }
  return CUDA_SUCCESS;
}
inline CUresult CUDAAPI fake_map_resources(unsigned count, CUgraphicsResource*, CUstream) {
  return fake_outcome("map " + std::to_string(count));
}
inline CUresult CUDAAPI fake_unmap_resources(unsigned count, CUgraphicsResource*, CUstream) {
  return fake_outcome("unmap " + std::to_string(count));
}
inline CUresult CUDAAPI fake_mapped_array(CUarray* array, CUgraphicsResource resource, unsigned, unsigned) {
  // Resource 0 counts as luma and any other resource as chroma, and the returned array is chosen
  // to match.
  const bool luma = resource == fake_handle<CUgraphicsResource>(0);
  *array = fake_handle<CUarray>(luma ? 2 : 3);
  return fake_outcome(luma ? "array luma" : "array chroma");
}
inline CUresult CUDAAPI fake_memcpy(const CUDA_MEMCPY2D* copy, CUstream) {
  // The descriptor is saved before the outcome, so a failing copy is still kept in copies.
  fake_cuda->copies.push_back(*copy);
  // The destination array tells the copies apart: array 2 is luma and any other is chroma.
  return fake_outcome(copy->dstArray == fake_handle<CUarray>(2) ? "copy luma" : "copy chroma");
}
inline CUresult CUDAAPI fake_synchronize(CUstream) { return fake_outcome("synchronize"); }
inline CUresult CUDAAPI fake_stream_create(CUstream* stream, unsigned flags) {
  // The flags are saved so a test can check which stream kind was asked for.
  fake_cuda->stream_flags = flags;
  *stream = fake_handle<CUstream>(5);
  return fake_outcome("stream create");
}
inline CUresult CUDAAPI fake_stream_destroy(CUstream) { return fake_outcome("stream destroy"); }
inline CUresult CUDAAPI fake_push(CUcontext) { return fake_outcome("push"); }
inline CUresult CUDAAPI fake_pop(CUcontext* popped) {
  *popped = fake_handle<CUcontext>(6);
  return fake_outcome("pop");
}
inline CUresult CUDAAPI fake_release(CUdevice device) { return fake_outcome("release " + std::to_string(device)); }

// Only these entries are filled; the rest of the CudaApi stay as its default.
inline CudaApi fake_cuda_api() {
  CudaApi api;
  api.cuGetErrorName = fake_get_error_name;
  api.cuGraphicsMapResources = fake_map_resources;
  api.cuGraphicsUnmapResources = fake_unmap_resources;
  api.cuGraphicsSubResourceGetMappedArray = fake_mapped_array;
  api.cuMemcpy2DAsync_v2 = fake_memcpy;
  api.cuStreamSynchronize = fake_synchronize;
  api.cuStreamCreate = fake_stream_create;
  api.cuStreamDestroy_v2 = fake_stream_destroy;
  api.cuCtxPushCurrent_v2 = fake_push;
  api.cuCtxPopCurrent_v2 = fake_pop;
  api.cuDevicePrimaryCtxRelease = fake_release;
  return api;
}

inline CUresult CUDAAPI fake_caps(CUVIDDECODECAPS* caps) {
  // The caller's input is copied before the fake writes its answers, so tests can see what was
  // asked.
  fake_cuda->caps_in = *caps;
  caps->bIsSupported = 1;
  caps->nMaxWidth = 8192;
  caps->nMaxHeight = 4352;
  return fake_outcome("caps");
}
inline CUresult CUDAAPI fake_lock_create(CUvideoctxlock* lock, CUcontext) {
  *lock = fake_handle<CUvideoctxlock>(7);
  return fake_outcome("lock create");
}
inline CUresult CUDAAPI fake_lock_destroy(CUvideoctxlock) { return fake_outcome("lock destroy"); }
inline CUresult CUDAAPI fake_parser_create(CUvideoparser* parser, CUVIDPARSERPARAMS* params) {
  fake_cuda->parser = *params;
  *parser = fake_handle<CUvideoparser>(8);
  return fake_outcome("parser create");
}
inline CUresult CUDAAPI fake_parser_destroy(CUvideoparser) { return fake_outcome("parser destroy"); }
inline CUresult CUDAAPI fake_decoder_create(CUvideodecoder* decoder, CUVIDDECODECREATEINFO* info) {
  fake_cuda->created.push_back(*info);
  *decoder = fake_handle<CUvideodecoder>(9 + (fake_cuda->decoders_made++ % 4));
  return fake_outcome("decoder create");
}
inline CUresult CUDAAPI fake_decoder_destroy(CUvideodecoder) { return fake_outcome("decoder destroy"); }
inline CUresult CUDAAPI fake_decode(CUvideodecoder, CUVIDPICPARAMS*) { return fake_outcome("decode"); }
inline CUresult CUDAAPI fake_map_frame(CUvideodecoder, int index, unsigned long long* pointer, unsigned* pitch,
                                       CUVIDPROCPARAMS* params) {
  fake_cuda->map_params = *params;
  fake_cuda->mapped_index = index;
  *pointer = 0x10000;
  *pitch = 2048;
  return fake_outcome("map frame");
}
inline CUresult CUDAAPI fake_unmap_frame(CUvideodecoder, unsigned long long pointer) {
  return fake_outcome("unmap frame " + std::to_string(pointer));
}
inline CUresult CUDAAPI fake_parse(CUvideoparser, CUVIDSOURCEDATAPACKET* packet) {
  fake_cuda->packet = *packet;
  // The parse is logged first, and the scripted events run even when this parse is set to fail.
  // The function returns the parse's own result, not what the callbacks returned.
  const CUresult result = fake_outcome("parse");
  const CUVIDPARSERPARAMS& p = fake_cuda->parser;
  // The callbacks and user data come from the parameters copied at parser creation, so a parser
  // must have been created before any parse.
  for (ParserEvent& event : fake_cuda->script) {
    int r = 0;
    if (auto* seq = std::get_if<SequenceEvent>(&event)) {
      r = p.pfnSequenceCallback(p.pUserData, &seq->format);
    } else if (std::holds_alternative<DecodeEvent>(event)) {
      CUVIDPICPARAMS picture{};
      r = p.pfnDecodePicture(p.pUserData, &picture);
    } else {
      const auto& d = std::get<DisplayEvent>(event);
      CUVIDPARSERDISPINFO info{};
      info.picture_index = d.picture_index;
      info.progressive_frame = d.progressive;
      info.timestamp = d.timestamp;
      r = p.pfnDisplayPicture(p.pUserData, &info);
    }
    fake_cuda->callback_results.push_back(r);
  }
  fake_cuda->script.clear();
  return result;
}

inline CuvidApi fake_cuvid_api() {
  CuvidApi api;
  api.cuvidGetDecoderCaps = fake_caps;
  api.cuvidCtxLockCreate = fake_lock_create;
  api.cuvidCtxLockDestroy = fake_lock_destroy;
  api.cuvidCreateVideoParser = fake_parser_create;
  api.cuvidDestroyVideoParser = fake_parser_destroy;
  api.cuvidCreateDecoder = fake_decoder_create;
  api.cuvidDestroyDecoder = fake_decoder_destroy;
  api.cuvidDecodePicture = fake_decode;
  api.cuvidMapVideoFrame64 = fake_map_frame;
  api.cuvidUnmapVideoFrame64 = fake_unmap_frame;
  api.cuvidParseVideoData = fake_parse;
  return api;
}

// A sequence header's format: display area at the origin, the coded size rounded up to 8.
inline CUVIDEOFORMAT video_format(int width, int height, unsigned char min_surfaces = 3,
                                  cudaVideoChromaFormat chroma = cudaVideoChromaFormat_420,
                                  unsigned char bit_depth_minus8 = 0) {
  CUVIDEOFORMAT format{};
  format.codec = cudaVideoCodec_HEVC;
  // Rounds up to a multiple of 8: width 1918 gives (1918 + 7) / 8 × 8 = 1920, while 1080 stays
  // 1080.
  format.coded_width = static_cast<unsigned>((width + 7) / 8 * 8);
  format.coded_height = static_cast<unsigned>((height + 7) / 8 * 8);
  // Left and top stay 0 from the value-initialisation, so the display area starts at the origin.
  format.display_area.right = width;
  format.display_area.bottom = height;
  format.min_num_decode_surfaces = min_surfaces;
  format.chroma_format = chroma;
  format.bit_depth_luma_minus8 = bit_depth_minus8;
  return format;
}

}  // namespace glw::test
