/*
 * Mirrors, byte for byte, the encoder driver's structures, constants and function table. A caller
 * fills a structure, sets its version field to the matching *_VER constant and passes its address
 * through a slot of NV_ENCODE_API_FUNCTION_LIST. The driver works at fixed offsets, so each
 * member's size and order matter, even for members the program leaves zero. The static_asserts at
 * the end pin total sizes and key offsets, so a misplaced member stops the build.
 */
#pragma once
// NVENC API 12.2 structures used by the program (x86-64 layouts). Fields the program never
// touches are folded into reserved arrays of the same size; sizes are checked at the end.
#include <cstddef>
#include <cstdint>

namespace glw::nvenc {

// A 32-bit field, two 16-bit fields and eight bytes make 16 bytes with no padding; every GUID
// field below takes this form.
struct Guid {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};

// These byte values are fixed by the driver interface and are copied into the structures' GUID
// fields, so they must stay exact.
inline constexpr Guid NV_ENC_CODEC_HEVC_GUID = {0x790cdc88, 0x4522, 0x4d7b, {0x94, 0x25, 0xbd, 0xa9, 0x97, 0x5f, 0x76, 0x03}};
inline constexpr Guid NV_ENC_HEVC_PROFILE_MAIN_GUID = {0xb514c39a, 0xb55b, 0x40fa, {0x87, 0x8f, 0xf1, 0x25, 0x3b, 0x4d, 0xfd, 0xec}};
inline constexpr Guid NV_ENC_PRESET_P1_GUID = {0xfc0a8d3e, 0x45f8, 0x4cf8, {0x80, 0xc7, 0x29, 0x88, 0x71, 0x59, 0x0e, 0xbf}};

// All 32 bits set, the largest uint32 value.
inline constexpr std::uint32_t NVENC_INFINITE_GOPLENGTH = 0xFFFFFFFFu;

// Enumerations (their C types are 32-bit).
inline constexpr std::uint32_t NV_ENC_DEVICE_TYPE_DIRECTX = 0;
// Several constants here share a value, such as 0; each one is meaningful only in the field it is
// written to.
inline constexpr std::uint32_t NV_ENC_INPUT_RESOURCE_TYPE_DIRECTX = 0;
inline constexpr std::uint32_t NV_ENC_INPUT_IMAGE = 0;
inline constexpr std::uint32_t NV_ENC_BUFFER_FORMAT_NV12 = 0x00000001;
inline constexpr std::uint32_t NV_ENC_BUFFER_FORMAT_ARGB = 0x01000000;
inline constexpr std::uint32_t NV_ENC_PARAMS_RC_CBR = 2;
inline constexpr std::uint32_t NV_ENC_MULTI_PASS_DISABLED = 0;
inline constexpr std::uint32_t NV_ENC_TUNING_INFO_ULTRA_LOW_LATENCY = 3;
inline constexpr std::uint32_t NV_ENC_PIC_STRUCT_FRAME = 1;
// The two picture flags are single bits that can be combined in encodePicFlags, e.g. 0x2 | 0x4
// gives 0x6.
inline constexpr std::uint32_t NV_ENC_PIC_FLAG_FORCEIDR = 0x2;
inline constexpr std::uint32_t NV_ENC_PIC_FLAG_OUTPUT_SPSPPS = 0x4;
inline constexpr std::uint32_t NV_ENC_VUI_VIDEO_FORMAT_UNSPECIFIED = 5;
// These are values of the pictureType fields of NV_ENC_PIC_PARAMS and NV_ENC_LOCK_BITSTREAM.
inline constexpr std::uint32_t NV_ENC_PIC_TYPE_P = 0;
inline constexpr std::uint32_t NV_ENC_PIC_TYPE_B = 1;
inline constexpr std::uint32_t NV_ENC_PIC_TYPE_I = 2;
inline constexpr std::uint32_t NV_ENC_PIC_TYPE_IDR = 3;
inline constexpr std::uint32_t NV_ENC_PIC_TYPE_INTRA_REFRESH = 6;

// Structure versions. A driver that expects another version for a structure answers
// NV_ENC_ERR_INVALID_VERSION (15) rather than reading it wrongly.
inline constexpr std::uint32_t NV_ENC_CAPS_PARAM_VER = struct_version(1);
inline constexpr std::uint32_t NV_ENC_CREATE_BITSTREAM_BUFFER_VER = struct_version(1);
inline constexpr std::uint32_t NV_ENC_RC_PARAMS_VER = struct_version(1);
// Only some of these constants OR in bit 31, so each must go with its own structure and never be
// copied to another.
inline constexpr std::uint32_t NV_ENC_CONFIG_VER = struct_version(9) | (1u << 31);
inline constexpr std::uint32_t NV_ENC_INITIALIZE_PARAMS_VER = struct_version(7) | (1u << 31);
inline constexpr std::uint32_t NV_ENC_RECONFIGURE_PARAMS_VER = struct_version(2) | (1u << 31);
inline constexpr std::uint32_t NV_ENC_PRESET_CONFIG_VER = struct_version(5) | (1u << 31);
inline constexpr std::uint32_t NV_ENC_PIC_PARAMS_VER = struct_version(7) | (1u << 31);
inline constexpr std::uint32_t NV_ENC_LOCK_BITSTREAM_VER = struct_version(2) | (1u << 31);
inline constexpr std::uint32_t NV_ENC_MAP_INPUT_RESOURCE_VER = struct_version(4);
inline constexpr std::uint32_t NV_ENC_REGISTER_RESOURCE_VER = struct_version(5);
inline constexpr std::uint32_t NV_ENC_EVENT_PARAMS_VER = struct_version(2);
inline constexpr std::uint32_t NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER = struct_version(1);
inline constexpr std::uint32_t NV_ENCODE_API_FUNCTION_LIST_VER = struct_version(2);
// These pin the computed values, so a change to struct_version or NVENCAPI_VERSION stops the
// build.
static_assert(NV_ENCODE_API_FUNCTION_LIST_VER == 0x7202000Cu);
static_assert(NVENCAPI_VERSION == 0x0200000Cu);

// Three 32-bit quantizers, 12 bytes; the constant, minimum, maximum and initial QP members below
// each use one.
struct NV_ENC_QP {
  std::uint32_t qpInterP, qpInterB, qpIntra;
};

// 128 bytes in all: 8 of version and mode, 12 of constQP, 16 of bit rates and VBV, 4 of bit fields
// and 36 of QP limits, then the smaller fields up to lookaheadLevel at 112, and 12 reserved bytes.
struct NV_ENC_RC_PARAMS {
  std::uint32_t version;
  std::uint32_t rateControlMode;
  NV_ENC_QP constQP;
  std::uint32_t averageBitRate;
  std::uint32_t maxBitRate;
  std::uint32_t vbvBufferSize;
  std::uint32_t vbvInitialDelay;
  // The twelve flag bits, aqStrength and reservedBitFields fill exactly one 32-bit unit (12 + 4 +
  // 16 = 32); changing any width here shifts every later field.
  std::uint32_t enableMinQP : 1;
  std::uint32_t enableMaxQP : 1;
  std::uint32_t enableInitialRCQP : 1;
  std::uint32_t enableAQ : 1;
  std::uint32_t reservedBitField1 : 1;
  std::uint32_t enableLookahead : 1;
  std::uint32_t disableIadapt : 1;
  std::uint32_t disableBadapt : 1;
  std::uint32_t enableTemporalAQ : 1;
  std::uint32_t zeroReorderDelay : 1;
  std::uint32_t enableNonRefP : 1;
  std::uint32_t strictGOPTarget : 1;
  std::uint32_t aqStrength : 4;
  std::uint32_t reservedBitFields : 16;
  NV_ENC_QP minQP;
  NV_ENC_QP maxQP;
  NV_ENC_QP initialRCQP;
  std::uint32_t temporallayerIdxMask;
  std::uint8_t temporalLayerQP[8];
  std::uint8_t targetQuality;
  std::uint8_t targetQualityLSB;
  std::uint16_t lookaheadDepth;
  std::uint8_t lowDelayKeyFrameScale;
  std::int8_t yDcQPIndexOffset;
  std::int8_t uDcQPIndexOffset;
  std::int8_t vDcQPIndexOffset;
  std::uint32_t qpMapMode;
  std::uint32_t multiPass;
  std::uint32_t alphaLayerBitrateRatio;
  std::int8_t cbQPIndexOffset;
  std::int8_t crQPIndexOffset;
  std::uint16_t reserved2;
  std::uint32_t lookaheadLevel;
  std::uint32_t reserved[3];
};

// Thirteen 32-bit fields plus 15 reserved ones make 112 bytes.
struct NV_ENC_CONFIG_HEVC_VUI_PARAMETERS {
  std::uint32_t overscanInfoPresentFlag;
  std::uint32_t overscanInfo;
  std::uint32_t videoSignalTypePresentFlag;
  std::uint32_t videoFormat;
  std::uint32_t videoFullRangeFlag;
  std::uint32_t colourDescriptionPresentFlag;
  std::uint32_t colourPrimaries;
  std::uint32_t transferCharacteristics;
  std::uint32_t colourMatrix;
  std::uint32_t chromaSampleLocationFlag;
  std::uint32_t chromaSampleLocationTop;
  std::uint32_t chromaSampleLocationBot;
  std::uint32_t bitstreamRestrictionFlag;
  std::uint32_t reserved[15];
};

struct NV_ENC_CONFIG_HEVC {
  std::uint32_t level;
  std::uint32_t tier;
  std::uint32_t minCUSize;
  std::uint32_t maxCUSize;
  // The bit fields total 32 bits (9 flags, 2 for chromaFormatIDC, 3 reserved, 6 flags, 12
  // reserved), so they form one unit.
  std::uint32_t useConstrainedIntraPred : 1;
  std::uint32_t disableDeblockAcrossSliceBoundary : 1;
  std::uint32_t outputBufferingPeriodSEI : 1;
  std::uint32_t outputPictureTimingSEI : 1;
  std::uint32_t outputAUD : 1;
  std::uint32_t enableLTR : 1;
  std::uint32_t disableSPSPPS : 1;
  std::uint32_t repeatSPSPPS : 1;
  std::uint32_t enableIntraRefresh : 1;
  std::uint32_t chromaFormatIDC : 2;
  std::uint32_t reservedBitFields3 : 3;  // was pixelBitDepthMinus8, now outputBitDepth / inputBitDepth
  std::uint32_t enableFillerDataInsertion : 1;
  std::uint32_t enableConstrainedEncoding : 1;
  std::uint32_t enableAlphaLayerEncoding : 1;
  std::uint32_t singleSliceIntraRefresh : 1;
  std::uint32_t outputRecoveryPointSEI : 1;
  std::uint32_t outputTimeCodeSEI : 1;
  std::uint32_t reservedBitFields : 12;
  std::uint32_t idrPeriod;
  std::uint32_t intraRefreshPeriod;
  std::uint32_t intraRefreshCnt;
  std::uint32_t maxNumRefFramesInDPB;
  std::uint32_t ltrNumFrames;
  std::uint32_t vpsId;
  std::uint32_t spsId;
  std::uint32_t ppsId;
  std::uint32_t sliceMode;
  std::uint32_t sliceModeData;
  std::uint32_t maxTemporalLayersMinus1;
  NV_ENC_CONFIG_HEVC_VUI_PARAMETERS hevcVUIParameters;
  std::uint32_t ltrTrustMode;
  std::uint32_t useBFramesAsRef;
  std::uint32_t numRefL0;
  std::uint32_t numRefL1;
  std::uint32_t tfLevel;
  std::uint32_t disableDeblockingFilterIDC;
  std::uint32_t outputBitDepth;
  std::uint32_t inputBitDepth;
  // The reserved tails bring the HEVC block to 1560 bytes, short of the union's 1792; the
  // remaining bytes are covered only by the union's reserved array.
  std::uint32_t reserved1[210];
  void* reserved2[64];
};

// The codec-specific configuration; only HEVC is used. The H.264 configuration, the
// largest member, sets the union's size (1792 bytes).
union NV_ENC_CODEC_CONFIG {
  NV_ENC_CONFIG_HEVC hevcConfig;
  // This array sets the union at 448 * 4 = 1792 bytes, so encodeCodecConfig keeps that size
  // whichever member is written.
  std::uint32_t reserved[448];
};

struct NV_ENC_CONFIG {
  std::uint32_t version;
  Guid profileGUID;
  std::uint32_t gopLength;
  std::int32_t frameIntervalP;
  std::uint32_t monoChromeEncoding;
  std::uint32_t frameFieldMode;
  std::uint32_t mvPrecision;
  // Starts at 40: 4 bytes of version, 16 of GUID and five 32-bit fields come before it.
  NV_ENC_RC_PARAMS rcParams;
  NV_ENC_CODEC_CONFIG encodeCodecConfig;
  // After encodeCodecConfig ends at 1960, 1112 reserved bytes and 512 bytes of pointers reach
  // 3584.
  std::uint32_t reserved[278];
  void* reserved2[64];
};

struct NVENC_EXTERNAL_ME_HINT_COUNTS_PER_BLOCKTYPE {
  std::uint32_t counts;  // four 4-bit counts and reserved bits
  std::uint32_t reserved1[3];
};

// encodeConfig is a pointer, so the NV_ENC_CONFIG it names must stay alive through any call that
// takes these parameters.
struct NV_ENC_INITIALIZE_PARAMS {
  std::uint32_t version;
  Guid encodeGUID;
  Guid presetGUID;
  std::uint32_t encodeWidth;
  std::uint32_t encodeHeight;
  std::uint32_t darWidth;
  std::uint32_t darHeight;
  std::uint32_t frameRateNum;
  std::uint32_t frameRateDen;
  std::uint32_t enableEncodeAsync;
  std::uint32_t enablePTD;
  std::uint32_t reportSliceOffsets : 1;
  std::uint32_t enableSubFrameWrite : 1;
  std::uint32_t enableExternalMEHints : 1;
  std::uint32_t enableMEOnlyMode : 1;
  std::uint32_t enableWeightedPrediction : 1;
  std::uint32_t splitEncodeMode : 4;
  std::uint32_t enableOutputInVidmem : 1;
  std::uint32_t enableReconFrameOutput : 1;
  std::uint32_t enableOutputStats : 1;
  std::uint32_t enableUniDirectionalB : 1;
  std::uint32_t reservedBitFields : 19;
  std::uint32_t privDataSize;
  // The compiler pads 4 bytes after privDataSize (from 76 to 80) so privData is 8-aligned, which
  // puts encodeConfig at 88.
  void* privData;
  NV_ENC_CONFIG* encodeConfig;
  std::uint32_t maxEncodeWidth;
  std::uint32_t maxEncodeHeight;
  // The two 16-byte hint-count blocks take 104 to 136, where tuningInfo sits.
  NVENC_EXTERNAL_ME_HINT_COUNTS_PER_BLOCKTYPE maxMEHintCountsPerBlock[2];
  std::uint32_t tuningInfo;
  std::uint32_t bufferFormat;
  std::uint32_t numStateBuffers;
  std::uint32_t outputStatsLevel;
  std::uint32_t reserved[285];
  // reserved ends at 1292; 4 bytes of padding align these pointers at 1296, and their 512 bytes
  // give 1808.
  void* reserved2[64];
};

struct NV_ENC_RECONFIGURE_PARAMS {
  std::uint32_t version;
  // Starts at 8, past the version and 4 bytes of padding; the trailing flag unit and 4 more pad
  // bytes bring the total to 1824.
  NV_ENC_INITIALIZE_PARAMS reInitEncodeParams;
  std::uint32_t resetEncoder : 1;
  std::uint32_t forceIDR : 1;
  std::uint32_t reserved : 30;
};

struct NV_ENC_PRESET_CONFIG {
  std::uint32_t version;
  // Keeps presetCfg at offset 8.
  std::uint32_t reserved;
  NV_ENC_CONFIG presetCfg;
  std::uint32_t reserved1[256];
  void* reserved2[64];
};

// Per-picture codec parameters, unused here; the H.264 member sets the size.
union NV_ENC_CODEC_PIC_PARAMS {
  // The reserved words set the union's size, 1536 bytes.
  std::uint32_t reserved[384];
  // The pointer member gives the union 8-byte alignment, which places codecPicParams at 80 rather
  // than 76 in NV_ENC_PIC_PARAMS.
  void* align;
};

struct NV_ENC_PIC_PARAMS {
  std::uint32_t version;
  std::uint32_t inputWidth;
  std::uint32_t inputHeight;
  std::uint32_t inputPitch;
  std::uint32_t encodePicFlags;
  std::uint32_t frameIdx;
  // The six 32-bit fields end at 24, already 8-aligned, so no padding comes before the two 64-bit
  // times.
  std::uint64_t inputTimeStamp;
  std::uint64_t inputDuration;
  void* inputBuffer;
  void* outputBitstream;
  void* completionEvent;
  std::uint32_t bufferFmt;
  std::uint32_t pictureStruct;
  std::uint32_t pictureType;
  NV_ENC_CODEC_PIC_PARAMS codecPicParams;
  NVENC_EXTERNAL_ME_HINT_COUNTS_PER_BLOCKTYPE meHintCountsPerBlock[2];
  void* meExternalHints;
  std::uint32_t reserved1[6];
  void* reserved2[2];
  std::int8_t* qpDeltaMap;
  std::uint32_t qpDeltaMapSize;
  std::uint32_t reservedBitFields;
  std::uint16_t meHintRefPicDist[2];
  void* alphaBuffer;
  void* meExternalSbHints;
  std::uint32_t meSbHintsCount;
  std::uint32_t stateBufferIdx;
  void* outputReconBuffer;
  std::uint32_t reserved3[284];
  // From outputReconBuffer's end at 1752, 1136 reserved bytes and 57 pointers reach 3344.
  void* reserved4[57];
};

struct NV_ENC_LOCK_BITSTREAM {
  std::uint32_t version;
  // The three flags and 29 reserved bits form one unit at offset 4.
  std::uint32_t doNotWait : 1;
  std::uint32_t ltrFrame : 1;
  std::uint32_t getRCStats : 1;
  std::uint32_t reservedBitFields : 29;
  void* outputBitstream;
  std::uint32_t* sliceOffsets;
  std::uint32_t frameIdx;
  std::uint32_t hwEncodeStatus;
  std::uint32_t numSlices;
  std::uint32_t bitstreamSizeInBytes;
  std::uint64_t outputTimeStamp;
  std::uint64_t outputDuration;
  // Sits at 56 after the two 64-bit times, 8-aligned with no padding.
  void* bitstreamBufferPtr;
  std::uint32_t pictureType;
  std::uint32_t pictureStruct;
  std::uint32_t frameAvgQP;
  std::uint32_t frameSatd;
  std::uint32_t ltrFrameIdx;
  std::uint32_t ltrFrameBitmap;
  std::uint32_t temporalId;
  std::uint32_t intraMBCount;
  std::uint32_t interMBCount;
  std::int32_t averageMVX;
  std::int32_t averageMVY;
  std::uint32_t alphaLayerSizeInBytes;
  std::uint32_t outputStatsPtrSize;
  // This 32-bit word fills 116 to 120, so outputStatsPtr lands 8-aligned at 120 with no padding.
  std::uint32_t reserved;
  void* outputStatsPtr;
  std::uint32_t frameIdxDisplay;
  std::uint32_t reserved1[219];
  void* reserved2[63];
  // reserved1, reserved2 and these eight words run from 132 to 1544.
  std::uint32_t reservedInternal[8];
};

struct NV_ENC_MAP_INPUT_RESOURCE {
  std::uint32_t version;
  std::uint32_t subResourceIndex;
  void* inputResource;
  void* registeredResource;
  void* mappedResource;
  std::uint32_t mappedBufferFmt;
  // The reserved words end at 1040, which is already 8-aligned, so the 63 pointers follow with no
  // padding and end at 1544.
  std::uint32_t reserved1[251];
  void* reserved2[63];
};

struct NV_ENC_REGISTER_RESOURCE {
  std::uint32_t version;
  std::uint32_t resourceType;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t pitch;
  std::uint32_t subResourceIndex;
  void* resourceToRegister;
  void* registeredResource;
  std::uint32_t bufferFormat;
  std::uint32_t bufferUsage;
  void* pInputFencePoint;
  std::uint32_t chromaOffset[2];
  std::uint32_t chromaOffsetIn[2];
  // reserved1 ends at 1044; 4 pad bytes align reserved2 at 1048, and its 61 pointers end at 1536.
  std::uint32_t reserved1[243];
  void* reserved2[61];
};

struct NV_ENC_CREATE_BITSTREAM_BUFFER {
  std::uint32_t version;
  std::uint32_t size;
  std::uint32_t memoryHeap;
  std::uint32_t reserved;
  void* bitstreamBuffer;
  void* bitstreamBufferPtr;
  // Four 32-bit words and two pointers end at 32, these 232 bytes end at 264, and 64 pointers
  // bring the total to 776.
  std::uint32_t reserved1[58];
  void* reserved2[64];
};

struct NV_ENC_EVENT_PARAMS {
  std::uint32_t version;
  std::uint32_t reserved;
  void* completionEvent;
  // Ends at 1028, so 4 pad bytes come before reserved2 and the total is 1544.
  std::uint32_t reserved1[253];
  void* reserved2[64];
};

struct NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS {
  std::uint32_t version;
  std::uint32_t deviceType;
  void* device;
  void* reserved;
  // Sits at 24 after two pointers; reserved1 ends at 1040, already aligned, and 64 pointers give
  // 1552.
  std::uint32_t apiVersion;
  std::uint32_t reserved1[253];
  void* reserved2[64];
};

using PNVENCOPENENCODESESSIONEX = NVENCSTATUS(GLW_NVENCAPI*)(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS*, void**);
using PNVENCGETENCODEPRESETCONFIGEX = NVENCSTATUS(GLW_NVENCAPI*)(void*, Guid, Guid, std::uint32_t, NV_ENC_PRESET_CONFIG*);
using PNVENCINITIALIZEENCODER = NVENCSTATUS(GLW_NVENCAPI*)(void*, NV_ENC_INITIALIZE_PARAMS*);
using PNVENCCREATEBITSTREAMBUFFER = NVENCSTATUS(GLW_NVENCAPI*)(void*, NV_ENC_CREATE_BITSTREAM_BUFFER*);
using PNVENCDESTROYBITSTREAMBUFFER = NVENCSTATUS(GLW_NVENCAPI*)(void*, void*);
using PNVENCENCODEPICTURE = NVENCSTATUS(GLW_NVENCAPI*)(void*, NV_ENC_PIC_PARAMS*);
using PNVENCLOCKBITSTREAM = NVENCSTATUS(GLW_NVENCAPI*)(void*, NV_ENC_LOCK_BITSTREAM*);
using PNVENCUNLOCKBITSTREAM = NVENCSTATUS(GLW_NVENCAPI*)(void*, void*);
using PNVENCREGISTERASYNCEVENT = NVENCSTATUS(GLW_NVENCAPI*)(void*, NV_ENC_EVENT_PARAMS*);
using PNVENCMAPINPUTRESOURCE = NVENCSTATUS(GLW_NVENCAPI*)(void*, NV_ENC_MAP_INPUT_RESOURCE*);
using PNVENCUNMAPINPUTRESOURCE = NVENCSTATUS(GLW_NVENCAPI*)(void*, void*);
using PNVENCDESTROYENCODER = NVENCSTATUS(GLW_NVENCAPI*)(void*);
using PNVENCREGISTERRESOURCE = NVENCSTATUS(GLW_NVENCAPI*)(void*, NV_ENC_REGISTER_RESOURCE*);
using PNVENCUNREGISTERRESOURCE = NVENCSTATUS(GLW_NVENCAPI*)(void*, void*);
using PNVENCRECONFIGUREENCODER = NVENCSTATUS(GLW_NVENCAPI*)(void*, NV_ENC_RECONFIGURE_PARAMS*);
using PNVENCANY = void*;  // a slot the program never calls

// The driver's function list; slots in the order of NVENC API 12.2.
struct NV_ENCODE_API_FUNCTION_LIST {
  // Eight bytes of version and reserved come before the first slot, so slot n sits at 8 + 8n; e.g.
  // nvEncInitializeEncoder, slot 11, is at 96.
  std::uint32_t version;
  std::uint32_t reserved;
  // Slots typed as void* only hold their places; removing or reordering one shifts every later
  // slot.
  PNVENCANY nvEncOpenEncodeSession;
  PNVENCANY nvEncGetEncodeGUIDCount;
  PNVENCANY nvEncGetEncodeProfileGUIDCount;
  PNVENCANY nvEncGetEncodeProfileGUIDs;
  PNVENCANY nvEncGetEncodeGUIDs;
  PNVENCANY nvEncGetInputFormatCount;
  PNVENCANY nvEncGetInputFormats;
  PNVENCANY nvEncGetEncodeCaps;
  PNVENCANY nvEncGetEncodePresetCount;
  PNVENCANY nvEncGetEncodePresetGUIDs;
  PNVENCANY nvEncGetEncodePresetConfig;
  PNVENCINITIALIZEENCODER nvEncInitializeEncoder;
  PNVENCANY nvEncCreateInputBuffer;
  PNVENCANY nvEncDestroyInputBuffer;
  PNVENCCREATEBITSTREAMBUFFER nvEncCreateBitstreamBuffer;
  PNVENCDESTROYBITSTREAMBUFFER nvEncDestroyBitstreamBuffer;
  PNVENCENCODEPICTURE nvEncEncodePicture;
  PNVENCLOCKBITSTREAM nvEncLockBitstream;
  PNVENCUNLOCKBITSTREAM nvEncUnlockBitstream;
  PNVENCANY nvEncLockInputBuffer;
  PNVENCANY nvEncUnlockInputBuffer;
  PNVENCANY nvEncGetEncodeStats;
  PNVENCANY nvEncGetSequenceParams;
  PNVENCREGISTERASYNCEVENT nvEncRegisterAsyncEvent;
  // Unregistering has the same signature as registering, so both slots share one pointer type.
  PNVENCREGISTERASYNCEVENT nvEncUnregisterAsyncEvent;
  PNVENCMAPINPUTRESOURCE nvEncMapInputResource;
  PNVENCUNMAPINPUTRESOURCE nvEncUnmapInputResource;
  PNVENCDESTROYENCODER nvEncDestroyEncoder;
  PNVENCANY nvEncInvalidateRefFrames;
  PNVENCOPENENCODESESSIONEX nvEncOpenEncodeSessionEx;
  PNVENCREGISTERRESOURCE nvEncRegisterResource;
  PNVENCUNREGISTERRESOURCE nvEncUnregisterResource;
  PNVENCRECONFIGUREENCODER nvEncReconfigureEncoder;
  // This unnamed slot, number 33, still counts toward the offsets that follow.
  void* reserved1;
  PNVENCANY nvEncCreateMVBuffer;
  PNVENCANY nvEncDestroyMVBuffer;
  PNVENCANY nvEncRunMotionEstimationOnly;
  PNVENCGETLASTERROR nvEncGetLastErrorString;
  PNVENCANY nvEncSetIOCudaStreams;
  // Slot 39: 8 + 39 * 8 = 320, as asserted below.
  PNVENCGETENCODEPRESETCONFIGEX nvEncGetEncodePresetConfigEx;
  PNVENCANY nvEncGetSequenceParamEx;
  PNVENCANY nvEncRestoreEncoderState;
  PNVENCANY nvEncLookaheadPicture;
  // 43 named slots plus 275 reserved make 318 pointers, and 8 + 318 * 8 = 2552.
  void* reserved2[275];
};

// Any drift in a structure's layout stops the build here rather than handing the driver misplaced
// fields.
static_assert(sizeof(Guid) == 16);
static_assert(sizeof(NV_ENC_QP) == 12);
static_assert(sizeof(NV_ENC_RC_PARAMS) == 128);
static_assert(sizeof(NV_ENC_CONFIG_HEVC_VUI_PARAMETERS) == 112);
static_assert(sizeof(NV_ENC_CONFIG_HEVC) == 1560);
static_assert(sizeof(NV_ENC_CODEC_CONFIG) == 1792);
static_assert(sizeof(NV_ENC_CONFIG) == 3584);
static_assert(offsetof(NV_ENC_CONFIG, rcParams) == 40);
static_assert(offsetof(NV_ENC_CONFIG, encodeCodecConfig) == 168);
static_assert(sizeof(NVENC_EXTERNAL_ME_HINT_COUNTS_PER_BLOCKTYPE) == 16);
static_assert(sizeof(NV_ENC_INITIALIZE_PARAMS) == 1808);
static_assert(offsetof(NV_ENC_INITIALIZE_PARAMS, encodeConfig) == 88);
static_assert(offsetof(NV_ENC_INITIALIZE_PARAMS, tuningInfo) == 136);
static_assert(sizeof(NV_ENC_RECONFIGURE_PARAMS) == 1824);
static_assert(sizeof(NV_ENC_PRESET_CONFIG) == 5128);
static_assert(offsetof(NV_ENC_PRESET_CONFIG, presetCfg) == 8);
static_assert(sizeof(NV_ENC_CODEC_PIC_PARAMS) == 1536);
static_assert(sizeof(NV_ENC_PIC_PARAMS) == 3344);
static_assert(offsetof(NV_ENC_PIC_PARAMS, codecPicParams) == 80);
static_assert(sizeof(NV_ENC_LOCK_BITSTREAM) == 1544);
static_assert(offsetof(NV_ENC_LOCK_BITSTREAM, outputStatsPtr) == 120);
static_assert(offsetof(NV_ENC_LOCK_BITSTREAM, bitstreamBufferPtr) == 56);
static_assert(offsetof(NV_ENC_LOCK_BITSTREAM, frameAvgQP) == 72);
static_assert(sizeof(NV_ENC_MAP_INPUT_RESOURCE) == 1544);
static_assert(sizeof(NV_ENC_REGISTER_RESOURCE) == 1536);
static_assert(sizeof(NV_ENC_CREATE_BITSTREAM_BUFFER) == 776);
static_assert(sizeof(NV_ENC_EVENT_PARAMS) == 1544);
static_assert(sizeof(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS) == 1552);
static_assert(sizeof(NV_ENCODE_API_FUNCTION_LIST) == 2552);
// nvEncOpenEncodeSessionEx is slot 29: 8 + 29 * 8 = 240.
static_assert(offsetof(NV_ENCODE_API_FUNCTION_LIST, nvEncOpenEncodeSessionEx) == 240);
static_assert(offsetof(NV_ENCODE_API_FUNCTION_LIST, nvEncGetEncodePresetConfigEx) == 320);
static_assert(offsetof(NV_ENCODE_API_FUNCTION_LIST, nvEncInitializeEncoder) == 96);
static_assert(offsetof(NV_ENCODE_API_FUNCTION_LIST, nvEncDestroyEncoder) == 224);

}  // namespace glw::nvenc
