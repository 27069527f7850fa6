/* Recording stand-ins for NVIDIA's driver libraries, placed in a test prefix's system32 so the
   program's own Windows code runs against them. Built once per library: RECORD_NVENC
   (nvEncodeAPI64.dll), RECORD_CUDA (nvcuda.dll), RECORD_CUVID (nvcuvid.dll). Every call is
   appended to a text log that the test reads through glw_fake_log(). Structures are read at
   the byte offsets of NVIDIA's 12.2 layout, independently of the program's declarations. */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#define EXPORT __declspec(dllexport)

static char LOG[16384];

/* Finds the current end with strlen, then formats into the room that is left. vsnprintf cuts the
   text to that room and still writes the terminator, and used never exceeds sizeof LOG - 1, so
   there is always at least one byte of room. */
static void record(const char* format, ...) {
  size_t used = strlen(LOG);
  va_list args;
  va_start(args, format);
  vsnprintf(LOG + used, sizeof LOG - used, format, args);
  va_end(args);
  /* Measured again because vsnprintf may have cut the text short. The newline goes in only when it
     and the terminator both fit, so a cut final record can lack its newline. For example, at used
     16382 the newline lands at 16382 and the NUL at 16383. */
  used = strlen(LOG);
  if (used + 1 < sizeof LOG) strcat(LOG, "\n");
}

/* Returns the live buffer itself, so text read through this pointer changes as later calls record
   more. */
EXPORT const char* glw_fake_log(void) { return LOG; }
/* A NUL in the first byte makes strlen report 0, so the next record starts at the beginning again. */
EXPORT void glw_fake_reset(void) { LOG[0] = 0; }

#if defined(RECORD_NVENC) || defined(RECORD_CUDA)
/* Returns the fallback when the variable is unset, when its value is empty, or when the value is
   too long for 32 bytes; in that last case the call reports the size it needs, which is at least
   sizeof text. strtoul with base 0 accepts decimal, 0x hex and leading-zero octal. Text that does
   not parse gives 0, not the fallback. */
static unsigned env_number(const char* name, unsigned fallback) {
  char text[32];
  DWORD n = GetEnvironmentVariableA(name, text, sizeof text);
  return (n == 0 || n >= sizeof text) ? fallback : (unsigned)strtoul(text, NULL, 0);
}
#endif

/* The call named by the environment variable fails with `status`; 0 otherwise. */
static int fails(const char* variable, const char* call, int status) {
  /* The match is exact and case-sensitive, and each variable names a single call. So, per library,
     only one call can be made to fail in a run, and a value too long for the buffer never matches. */
  char text[64];
  DWORD n = GetEnvironmentVariableA(variable, text, sizeof text);
  return (n > 0 && n < sizeof text && strcmp(text, call) == 0) ? status : 0;
}

#define U32(p, offset) (*(uint32_t*)((char*)(p) + (offset)))
#define U64(p, offset) (*(uint64_t*)((char*)(p) + (offset)))
#define PTR(p, offset) (*(void**)((char*)(p) + (offset)))
/* A function pointer slot: ISO C converts between function pointer types, never to void*. */
typedef void (*Function)(void);
/* Stores a function into a table slot through the Function type, so the slot is written without
   converting a function pointer to void*. */
#define FN(p, offset) (*(Function*)((char*)(p) + (offset)))

#ifdef RECORD_NVENC
static char ENCODER, BITSTREAM, MAPPED, REGISTERED[8];
static int registered_count;
/* Set by encode_picture and read by lock_bitstream, so the locked output reports a type that
   follows the last picture's flags. */
static uint32_t last_flags;
/* Every lock hands back these same bytes, whatever picture was encoded. */
static unsigned char OUTPUT[] = {0, 0, 0, 1, 0x40, 0x01, 0, 0, 0, 1, 0x26, 0x01};

/* Logs the version, type and api fields, and whether a device pointer was given. */
static int open_session(void* params, void** encoder) {
  record("nvEncOpenEncodeSessionEx ver=%08x type=%u api=%08x device=%d", U32(params, 0), U32(params, 4),
         U32(params, 24), PTR(params, 8) != NULL);
  /* Reset so that the resources of each session are numbered from 0 in the log. */
  registered_count = 0;
  /* Like some drivers, hand back the session even when failing. */
  *encoder = &ENCODER;
  /* Status 10 only when GLW_FAKE_NVENC_FAIL names this call. */
  return fails("GLW_FAKE_NVENC_FAIL", "nvEncOpenEncodeSessionEx", 10);
}
/* Logs only. The configuration keeps whatever values the program put in it. */
static int preset_config(void* e, GUID codec, GUID preset, uint32_t tuning, void* config) {
  (void)e;
  (void)codec;
  (void)preset;
  record("nvEncGetEncodePresetConfigEx ver=%08x cfg=%08x tuning=%u", U32(config, 0), U32(config, 8), tuning);
  return 0;
}
static int initialize(void* e, void* init) {
  (void)e;
  /* The initialize parameters carry a pointer to the configuration. The record reads that
     configuration's fields at 40+20 and 40+28 under the labels bits and vbv. */
  void* config = PTR(init, 88);
  record("nvEncInitializeEncoder ver=%08x %ux%u max=%ux%u cfg=%08x bits=%u vbv=%u", U32(init, 0), U32(init, 36),
         U32(init, 40), U32(init, 96), U32(init, 100), U32(config, 0), U32(config, 40 + 20), U32(config, 40 + 28));
  /* Status 8 only when GLW_FAKE_NVENC_FAIL names this call. */
  return fails("GLW_FAKE_NVENC_FAIL", "nvEncInitializeEncoder", 8);
}
static int register_resource(void* e, void* reg) {
  (void)e;
  record("nvEncRegisterResource ver=%08x fmt=%08x %ux%u texture=%d", U32(reg, 0), U32(reg, 40), U32(reg, 8),
         U32(reg, 12), PTR(reg, 24) != NULL);
  /* Each registration gets the next element of REGISTERED as its handle. Unregistering and mapping
     log the handle's index by subtracting the array's start. */
  PTR(reg, 32) = &REGISTERED[registered_count++];
  return 0;
}
static int unregister_resource(void* e, void* r) {
  (void)e;
  record("nvEncUnregisterResource %d", (int)((char*)r - REGISTERED));
  return 0;
}
static int create_bitstream(void* e, void* p) {
  (void)e;
  record("nvEncCreateBitstreamBuffer ver=%08x", U32(p, 0));
  /* Every bitstream buffer gets the same handle, so the destroy, encode and unlock checks all
     compare against it. */
  PTR(p, 16) = &BITSTREAM;
  return 0;
}
static int destroy_bitstream(void* e, void* b) {
  (void)e;
  record("nvEncDestroyBitstreamBuffer %d", b == &BITSTREAM);
  return 0;
}
static int register_event(void* e, void* p) {
  (void)e;
  record("nvEncRegisterAsyncEvent ver=%08x event=%d", U32(p, 0), PTR(p, 8) != NULL);
  return 0;
}
static int unregister_event(void* e, void* p) {
  (void)e;
  record("nvEncUnregisterAsyncEvent ver=%08x", U32(p, 0));
  return 0;
}
static int map_input(void* e, void* p) {
  (void)e;
  /* Logs which registered resource was mapped, as its index in REGISTERED. */
  record("nvEncMapInputResource ver=%08x input=%d", U32(p, 0), (int)((char*)PTR(p, 16) - REGISTERED));
  PTR(p, 24) = &MAPPED;
  U32(p, 32) = 1; /* NV12 */
  return 0;
}
static int unmap_input(void* e, void* m) {
  (void)e;
  record("nvEncUnmapInputResource %d", m == &MAPPED);
  return 0;
}
static int encode_picture(void* e, void* p) {
  (void)e;
  /* Kept for lock_bitstream, which reads the flag with value 2 from it. */
  last_flags = U32(p, 16);
  record("nvEncEncodePicture ver=%08x %ux%u pitch=%u flags=%u ts=%llu fmt=%u struct=%u", U32(p, 0), U32(p, 4),
         U32(p, 8), U32(p, 12), last_flags, (unsigned long long)U64(p, 24), U32(p, 64), U32(p, 68));
  /* Adds an extra log line when the picture does not carry the handles given out by map_input and
     create_bitstream. */
  if (PTR(p, 40) != &MAPPED || PTR(p, 48) != &BITSTREAM) record("wrong input or output");
  /* Signals the completion event at offset 56 unless GLW_FAKE_NVENC_NO_EVENT is a nonzero number.
     When it is, anything waiting on that event sees no completion. */
  if (!env_number("GLW_FAKE_NVENC_NO_EVENT", 0)) SetEvent((HANDLE)PTR(p, 56));
  return 0;
}
static int lock_bitstream(void* e, void* p) {
  (void)e;
  record("nvEncLockBitstream ver=%08x", U32(p, 0));
  /* For example, flags 2 or 6 give type 3, and flags 0 or 4 give type 0. */
  U32(p, 64) = (last_flags & 2) ? 3 : 0; /* IDR or P */
  /* The output points at OUTPUT with its size of 12 bytes, and the field at 72 is always 30. */
  PTR(p, 56) = OUTPUT;
  U32(p, 36) = sizeof OUTPUT;
  U32(p, 72) = 30;
  return 0;
}
static int unlock_bitstream(void* e, void* b) {
  (void)e;
  record("nvEncUnlockBitstream %d", b == &BITSTREAM);
  return 0;
}
static int destroy_encoder(void* e) {
  record("nvEncDestroyEncoder %d", e == &ENCODER);
  return 0;
}
static int reconfigure(void* e, void* p) {
  (void)e;
  record("nvEncReconfigureEncoder ver=%08x init=%08x", U32(p, 0), U32(p, 8));
  return 0;
}
/* The same text for any session. */
static const char* last_error(void* e) {
  (void)e;
  return "recording fake";
}

/* Always reports the same highest version and succeeds. */
EXPORT int NvEncodeAPIGetMaxSupportedVersion(uint32_t* version) {
  *version = 0xC2;
  return 0;
}

/* Slots by byte offset in NV_ENCODE_API_FUNCTION_LIST. */
EXPORT int NvEncodeAPICreateInstance(void* list) {
  /* The version is logged before it is checked. A list with any other version gets status 15 and
     keeps all its slots unfilled. */
  record("NvEncodeAPICreateInstance ver=%08x", U32(list, 0));
  if (U32(list, 0) != 0x7202000Cu) return 15;
  /* Only these slots are written. Every other slot keeps whatever the program put there. */
  FN(list, 96) = (Function)initialize;
  FN(list, 120) = (Function)create_bitstream;
  FN(list, 128) = (Function)destroy_bitstream;
  FN(list, 136) = (Function)encode_picture;
  FN(list, 144) = (Function)lock_bitstream;
  FN(list, 152) = (Function)unlock_bitstream;
  FN(list, 192) = (Function)register_event;
  FN(list, 200) = (Function)unregister_event;
  FN(list, 208) = (Function)map_input;
  FN(list, 216) = (Function)unmap_input;
  FN(list, 224) = (Function)destroy_encoder;
  FN(list, 240) = (Function)open_session;
  FN(list, 248) = (Function)register_resource;
  FN(list, 256) = (Function)unregister_resource;
  FN(list, 264) = (Function)reconfigure;
  FN(list, 304) = (Function)last_error;
  FN(list, 320) = (Function)preset_config;
  return 0;
}
#endif

#ifdef RECORD_CUDA
/* Each stub ignores whatever the program passes, writes no outputs, logs its own name and returns
   0. */
#define ENTRY(name)                 \
  EXPORT int name(void) {           \
    record(#name);                  \
    return 0;                       \
  }
ENTRY(cuDriverGetVersion) ENTRY(cuDeviceGetCount) ENTRY(cuDeviceGet) ENTRY(cuDeviceGetAttribute)
ENTRY(cuDeviceGetName) ENTRY(cuEventCreate) ENTRY(cuEventDestroy_v2) ENTRY(cuEventRecord) ENTRY(cuEventSynchronize)
ENTRY(cuEventQuery) ENTRY(cuGetErrorString)

static char PRIMARY_CONTEXT, STREAM, RESOURCES[8], ARRAYS[8]; /* room for three plane slots */
/* Counts registrations for the DLL's whole life; nothing resets it. */
static int resource_count;

EXPORT int cuInit(unsigned flags) {
  record("cuInit %u", flags);
  /* Returns GLW_FAKE_CUINIT as the result code, or 0 when that variable is unset, so a test can
     pick any cuInit result. */
  return (int)env_number("GLW_FAKE_CUINIT", 0);
}
/* Only codes 100 and 1 have names. Any other code gets NULL and result 1. */
EXPORT int cuGetErrorName(int code, const char** name) {
  *name = code == 100 ? "CUDA_ERROR_NO_DEVICE" : code == 1 ? "CUDA_ERROR_INVALID_VALUE" : NULL;
  return *name ? 0 : 1;
}
EXPORT int cuD3D11GetDevice(int* device, void* adapter) {
  record("cuD3D11GetDevice adapter=%d", adapter != NULL);
  *device = 0;
  /* The device is set to 0 even when GLW_FAKE_CUDA_FAIL makes this call fail with 100. */
  return fails("GLW_FAKE_CUDA_FAIL", "cuD3D11GetDevice", 100);
}
EXPORT int cuDevicePrimaryCtxRetain(void** context, int device) {
  record("cuDevicePrimaryCtxRetain %d", device);
  *context = &PRIMARY_CONTEXT;
  return 0;
}
EXPORT int cuDevicePrimaryCtxRelease(int device) {
  record("cuDevicePrimaryCtxRelease %d", device);
  return 0;
}
EXPORT int cuCtxPushCurrent_v2(void* context) {
  record("cuCtxPushCurrent_v2 %d", context == &PRIMARY_CONTEXT);
  return 0;
}
EXPORT int cuCtxPopCurrent_v2(void** context) {
  record("cuCtxPopCurrent_v2");
  /* Hands back the primary context only when the caller asks for one. */
  if (context) *context = &PRIMARY_CONTEXT;
  return 0;
}
EXPORT int cuStreamCreate(void** stream, unsigned flags) {
  record("cuStreamCreate flags=%u", flags);
  *stream = &STREAM;
  return 0;
}
EXPORT int cuStreamDestroy_v2(void* stream) {
  record("cuStreamDestroy_v2 %d", stream == &STREAM);
  return 0;
}
EXPORT int cuStreamSynchronize(void* stream) {
  record("cuStreamSynchronize %d", stream == &STREAM);
  return 0;
}
EXPORT int cuGraphicsD3D11RegisterResource(void** resource, void* texture, unsigned flags) {
  /* The attempt is logged before the failure check, so a refused registration still appears in the
     log. It does not advance the counter, so the next attempt logs the same index. */
  record("cuGraphicsD3D11RegisterResource %d texture=%d flags=%u", resource_count, texture != NULL, flags);
  if (fails("GLW_FAKE_CUDA_FAIL", "cuGraphicsD3D11RegisterResource", 1)) return 1;
  *resource = &RESOURCES[resource_count++ % 8];
  return 0;
}
EXPORT int cuGraphicsUnregisterResource(void* resource) {
  record("cuGraphicsUnregisterResource %d", (int)((char*)resource - RESOURCES));
  return 0;
}
EXPORT int cuGraphicsMapResources(unsigned count, void** resources, void* stream) {
  /* Logs the indices of the first two entries, whatever the count. */
  record("cuGraphicsMapResources %u [%d %d] %d", count, (int)((char*)resources[0] - RESOURCES),
         (int)((char*)resources[1] - RESOURCES), stream == &STREAM);
  return 0;
}
EXPORT int cuGraphicsUnmapResources(unsigned count, void** resources, void* stream) {
  record("cuGraphicsUnmapResources %u [%d %d] %d", count, (int)((char*)resources[0] - RESOURCES),
         (int)((char*)resources[1] - RESOURCES), stream == &STREAM);
  return 0;
}
EXPORT int cuGraphicsSubResourceGetMappedArray(void** array, void* resource, unsigned index, unsigned level) {
  /* The array is chosen by the resource's index, so a later copy logged with array n traces back
     to resource n. */
  const int n = (int)((char*)resource - RESOURCES);
  record("cuGraphicsSubResourceGetMappedArray %d %u %u", n, index, level);
  *array = &ARRAYS[n % 8];
  return 0;
}
/* CUDA_MEMCPY2D on x86-64: srcDevice at 32, srcPitch at 48, dstArray at 96, WidthInBytes 112, Height 120. */
EXPORT int cuMemcpy2DAsync_v2(const void* copy, void* stream) {
  /* Logs the source address in hex, then the pitch, the array index, the width and the height, and
     whether the copy ran on STREAM. */
  record("cuMemcpy2DAsync_v2 src=%llx pitch=%llu array=%d width=%llu height=%llu stream=%d",
         (unsigned long long)U64(copy, 32), (unsigned long long)U64(copy, 48),
         (int)((char*)PTR(copy, 96) - ARRAYS), (unsigned long long)U64(copy, 112),
         (unsigned long long)U64(copy, 120), stream == &STREAM);
  return 0;
}
#endif

#ifdef RECORD_CUVID
#include <ffnvcodec/dynlink_cuda.h>
#include <ffnvcodec/dynlink_cuviddec.h>
#include <ffnvcodec/dynlink_nvcuvid.h>

#define ENTRY(name)                 \
  EXPORT int name(void) {           \
    record(#name);                  \
    return 0;                       \
  }
ENTRY(cuvidGetDecodeStatus) ENTRY(cuvidReconfigureDecoder)

static char LOCK, PARSER, DECODER;
/* Keeps a copy of the parameters so that cuvidParseVideoData can call the program's callbacks,
   with its user data, after the create call has returned. */
static CUVIDPARSERPARAMS PARSER_PARAMS;
static int sequences; /* sequence headers this parser has seen */

/* Reports support up to 8192x8192 for any codec, chroma format and depth the program asks about. */
EXPORT CUresult CUDAAPI cuvidGetDecoderCaps(CUVIDDECODECAPS* caps) {
  record("cuvidGetDecoderCaps codec=%d chroma=%d depth=%u", caps->eCodecType, caps->eChromaFormat,
         caps->nBitDepthMinus8);
  caps->bIsSupported = 1;
  caps->nMaxWidth = 8192;
  caps->nMaxHeight = 8192;
  return CUDA_SUCCESS;
}
EXPORT CUresult CUDAAPI cuvidCtxLockCreate(CUvideoctxlock* lock, CUcontext context) {
  record("cuvidCtxLockCreate %d", context != NULL);
  *lock = (CUvideoctxlock)&LOCK;
  return CUDA_SUCCESS;
}
EXPORT CUresult CUDAAPI cuvidCtxLockDestroy(CUvideoctxlock lock) {
  record("cuvidCtxLockDestroy %d", (char*)lock == &LOCK);
  return CUDA_SUCCESS;
}
EXPORT CUresult CUDAAPI cuvidCreateVideoParser(CUvideoparser* parser, CUVIDPARSERPARAMS* params) {
  record("cuvidCreateVideoParser codec=%d", params->CodecType);
  /* Starting the count at zero makes every new parser see a sequence header on its first packet. */
  PARSER_PARAMS = *params;
  sequences = 0;
  *parser = (CUvideoparser)&PARSER;
  return CUDA_SUCCESS;
}
EXPORT CUresult CUDAAPI cuvidDestroyVideoParser(CUvideoparser parser) {
  record("cuvidDestroyVideoParser %d", (char*)parser == &PARSER);
  return CUDA_SUCCESS;
}
EXPORT CUresult CUDAAPI cuvidCreateDecoder(CUvideodecoder* decoder, CUVIDDECODECREATEINFO* info) {
  record("cuvidCreateDecoder %lux%lu max=%lux%lu target=%lux%lu surfaces=%lu", (unsigned long)info->ulWidth,
         (unsigned long)info->ulHeight, (unsigned long)info->ulMaxWidth, (unsigned long)info->ulMaxHeight,
         (unsigned long)info->ulTargetWidth, (unsigned long)info->ulTargetHeight,
         (unsigned long)info->ulNumDecodeSurfaces);
  *decoder = (CUvideodecoder)&DECODER;
  return CUDA_SUCCESS;
}
EXPORT CUresult CUDAAPI cuvidDestroyDecoder(CUvideodecoder decoder) {
  record("cuvidDestroyDecoder %d", (char*)decoder == &DECODER);
  return CUDA_SUCCESS;
}
EXPORT CUresult CUDAAPI cuvidDecodePicture(CUvideodecoder decoder, CUVIDPICPARAMS* picture) {
  (void)picture;
  record("cuvidDecodePicture %d", (char*)decoder == &DECODER);
  /* Status 1 only when GLW_FAKE_CUVID_FAIL names this call. */
  return (CUresult)fails("GLW_FAKE_CUVID_FAIL", "cuvidDecodePicture", 1);
}
/* The stream's picture size: GLW_FAKE_CUVID_SIZE as "WIDTHxHEIGHT", else 1280x720. */
static void stream_size(unsigned* width, unsigned* height) {
  char text[32];
  DWORD n = GetEnvironmentVariableA("GLW_FAKE_CUVID_SIZE", text, sizeof text);
  *width = 1280;
  *height = 720;
  /* Text that does not give two numbers keeps the default: "1920x1080" gives 1920 by 1080, while
     "1920" or "big" stays 1280 by 720. */
  if (n > 0 && n < sizeof text) {
    unsigned w = 0, h = 0;
    if (sscanf(text, "%ux%u", &w, &h) == 2) {
      *width = w;
      *height = h;
    }
  }
}
/* Every packet is taken for one picture of the stream's size: a sequence header the first time
   a parser sees one, then decode and display. GLW_FAKE_CUVID_FAIL=cuvidParseVideoData refuses
   the packet whole. */
EXPORT CUresult CUDAAPI cuvidParseVideoData(CUvideoparser parser, CUVIDSOURCEDATAPACKET* packet) {
  record("cuvidParseVideoData flags=%lu size=%lu ts=%lld", (unsigned long)packet->flags,
         (unsigned long)packet->payload_size, (long long)packet->timestamp);
  (void)parser;
  /* A refused packet reaches none of the callbacks and does not count toward the sequence count. */
  if (fails("GLW_FAKE_CUVID_FAIL", "cuvidParseVideoData", 1)) return (CUresult)1;
  /* The count rises with every packet, so the sequence callback runs only for the first packet
     since the parser was created. */
  if (sequences++ == 0) {
    unsigned width, height;
    stream_size(&width, &height);
    CUVIDEOFORMAT format;
    memset(&format, 0, sizeof format);
    /* An HEVC 4:2:0 format whose coded size and display area both come from stream_size, with two
       decode surfaces. Every other field is zero. */
    format.codec = cudaVideoCodec_HEVC;
    format.coded_width = width;
    format.coded_height = height;
    format.display_area.right = (int)width;
    format.display_area.bottom = (int)height;
    format.chroma_format = cudaVideoChromaFormat_420;
    format.min_num_decode_surfaces = 2;
    record("sequence callback -> %d", PARSER_PARAMS.pfnSequenceCallback(PARSER_PARAMS.pUserData, &format));
  }
  CUVIDPICPARAMS picture;
  memset(&picture, 0, sizeof picture);
  /* The picture parameters are all zero. Whatever the program's callback returns is logged. */
  record("decode callback -> %d", PARSER_PARAMS.pfnDecodePicture(PARSER_PARAMS.pUserData, &picture));
  CUVIDPARSERDISPINFO display;
  memset(&display, 0, sizeof display);
  /* Always picture 1, progressive, and carrying the packet's own timestamp, so the program can
     match the displayed frame to the packet it fed. */
  display.picture_index = 1;
  display.progressive_frame = 1;
  display.timestamp = packet->timestamp;
  record("display callback -> %d", PARSER_PARAMS.pfnDisplayPicture(PARSER_PARAMS.pUserData, &display));
  return CUDA_SUCCESS;
}
EXPORT CUresult CUDAAPI cuvidMapVideoFrame64(CUvideodecoder decoder, int index, unsigned long long* pointer,
                                             unsigned int* pitch, CUVIDPROCPARAMS* params) {
  /* Logs whether the decoder handle matches and the progressive flag the program passed in the
     processing parameters. */
  record("cuvidMapVideoFrame64 %d index=%d progressive=%d", (char*)decoder == &DECODER, index,
         params->progressive_frame);
  *pointer = 0x100000;
  *pitch = 1536;
  return CUDA_SUCCESS;
}
EXPORT CUresult CUDAAPI cuvidUnmapVideoFrame64(CUvideodecoder decoder, unsigned long long pointer) {
  /* Logs the pointer in hex, so the test can compare it with the fixed pointer handed out by
     cuvidMapVideoFrame64. */
  record("cuvidUnmapVideoFrame64 %d %llx", (char*)decoder == &DECODER, pointer);
  return CUDA_SUCCESS;
}
#endif
