/* Stand-ins for NVIDIA's driver libraries: which entry points exist is chosen at build time,
   what the NVENC ones report is chosen by environment variables at run time. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

#ifdef FAKE_NVENC
/* Only the NVENC stand-in reads its answers from the environment. */
#ifdef _WIN32
static unsigned env_number(const char* name, unsigned fallback) {
  char text[32];
  DWORD n = GetEnvironmentVariableA(name, text, sizeof text);
  return (n == 0 || n >= sizeof text) ? fallback : (unsigned)strtoul(text, NULL, 0);
}
#else
static unsigned env_number(const char* name, unsigned fallback) {
  const char* text = getenv(name);
  return text == NULL ? fallback : (unsigned)strtoul(text, NULL, 0);
}
#endif
#endif

#define ENTRY(name) \
  EXPORT int name(void) { return 0; }

#if defined(FAKE_CUDA_FULL) || defined(FAKE_CUDA_PARTIAL)
ENTRY(cuInit) ENTRY(cuDriverGetVersion) ENTRY(cuDeviceGetCount) ENTRY(cuDeviceGet) ENTRY(cuDeviceGetAttribute)
ENTRY(cuDeviceGetName) ENTRY(cuDevicePrimaryCtxRetain) ENTRY(cuDevicePrimaryCtxRelease) ENTRY(cuCtxPushCurrent_v2)
ENTRY(cuCtxPopCurrent_v2)
#ifndef FAKE_CUDA_PARTIAL
ENTRY(cuStreamCreate)
#endif
ENTRY(cuStreamDestroy_v2) ENTRY(cuStreamSynchronize) ENTRY(cuEventCreate) ENTRY(cuEventDestroy_v2) ENTRY(cuEventRecord)
ENTRY(cuEventSynchronize) ENTRY(cuEventQuery) ENTRY(cuMemcpy2DAsync_v2) ENTRY(cuGetErrorString) ENTRY(cuD3D11GetDevice)
ENTRY(cuGraphicsD3D11RegisterResource) ENTRY(cuGraphicsUnregisterResource) ENTRY(cuGraphicsUnmapResources)
ENTRY(cuGraphicsSubResourceGetMappedArray)
#ifndef FAKE_CUDA_PARTIAL
ENTRY(cuGetErrorName) ENTRY(cuGraphicsMapResources)
#endif
#endif

#ifdef FAKE_CUVID_PARTIAL
ENTRY(cuvidGetDecoderCaps) ENTRY(cuvidCreateDecoder) ENTRY(cuvidDestroyDecoder) ENTRY(cuvidDecodePicture)
ENTRY(cuvidGetDecodeStatus) ENTRY(cuvidReconfigureDecoder) ENTRY(cuvidUnmapVideoFrame64) ENTRY(cuvidCtxLockCreate)
ENTRY(cuvidCtxLockDestroy) ENTRY(cuvidCreateVideoParser) ENTRY(cuvidParseVideoData) ENTRY(cuvidDestroyVideoParser)
#endif

#ifdef FAKE_NVENC
static const char* fake_last_error(void* encoder) {
  (void)encoder;
  return "fake NVENC";
}

EXPORT int NvEncodeAPIGetMaxSupportedVersion(uint32_t* version) {
  *version = env_number("GLW_FAKE_NVENC_VERSION", 0xC2);
  return (int)env_number("GLW_FAKE_NVENC_MAX_STATUS", 0);
}

/* The list: version, reserved, then pointer slots; slot 37 is nvEncGetLastErrorString. */
EXPORT int NvEncodeAPICreateInstance(uint32_t* list) {
  if (list[0] != 0x7202000Cu) return 15; /* NV_ENC_ERR_INVALID_VERSION */
  void** slots = (void**)(list + 2);
  /* Copied, as ISO C has no cast between function and object pointers. */
  const char* (*last_error)(void*) = fake_last_error;
  memcpy(&slots[37], &last_error, sizeof last_error);
  return (int)env_number("GLW_FAKE_NVENC_CREATE_STATUS", 0);
}
#endif
