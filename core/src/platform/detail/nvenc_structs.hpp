/*
 * Mirrors, byte for byte, the NVENC structures, constants and driver function list the encoder
 * exchanges with the driver, so they can be filled in C++ and handed straight to the driver's
 * entry points. Constants feed the fields that the settings and session code write. Version words
 * go in the first field of each versioned structure, so the driver can tell which layout it was
 * given. The function list is a table of slots reached by position, so each unused slot is kept as
 * a plain pointer to hold the later ones in place. Static assertions at the end pin sizes and
 * offsets, so any layout drift becomes a compile error.
 */
#pragma once
// NVENC API 12.2 structures used by the program (x86-64 layouts), field for field as NVIDIA's
// header has them. Only members of types the program never fills (other codecs' union
// members, motion-hint counts, time codes) are kept as words of the same size. Every size and
// every offset the program uses are checked at the end.
#include <cstddef>
#include <cstdint>

namespace glw::nvenc {

// Same 16-byte layout as a Windows GUID: one 32-bit, two 16-bit and eight single-byte fields, with
// no padding because each member lands on its natural alignment. It is passed by value in the
// preset-config call and stored inside the configuration and initialisation structures.
struct Guid {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};

// Identifiers the driver compares as whole 16-byte values. The codec and preset go into
// NV_ENC_INITIALIZE_PARAMS and the profile into NV_ENC_CONFIG, as initialize_params and
// apply_overrides write them.
inline constexpr Guid NV_ENC_CODEC_HEVC_GUID = {0x790cdc88, 0x4522, 0x4d7b, {0x94, 0x25, 0xbd, 0xa9, 0x97, 0x5f, 0x76, 0x03}};
inline constexpr Guid NV_ENC_HEVC_PROFILE_MAIN_GUID = {0xb514c39a, 0xb55b, 0x40fa, {0x87, 0x8f, 0xf1, 0x25, 0x3b, 0x4d, 0xfd, 0xec}};
inline constexpr Guid NV_ENC_PRESET_P1_GUID = {0xfc0a8d3e, 0x45f8, 0x4cf8, {0x80, 0xc7, 0x29, 0x88, 0x71, 0x59, 0x0e, 0xbf}};

// All 32 bits are set. apply_overrides writes it to both gopLength and idrPeriod, so no finite GOP
// length or IDR period is configured.
inline constexpr std::uint32_t NVENC_INFINITE_GOPLENGTH = 0xFFFFFFFFu;

// Enumerations (their C types are 32-bit).
inline constexpr std::uint32_t NV_ENC_DEVICE_TYPE_DIRECTX = 0;
// These zero-valued constants equal what a value-initialised structure already holds, so a `{}`
// block carries them even where no code writes them.
inline constexpr std::uint32_t NV_ENC_INPUT_RESOURCE_TYPE_DIRECTX = 0;
inline constexpr std::uint32_t NV_ENC_INPUT_IMAGE = 0;
inline constexpr std::uint32_t NV_ENC_BUFFER_FORMAT_NV12 = 0x00000001;
inline constexpr std::uint32_t NV_ENC_BUFFER_FORMAT_ARGB = 0x01000000;
// apply_overrides writes this to rcParams.rateControlMode. set_rate then fills the average and the
// maximum bitrate with the same value.
inline constexpr std::uint32_t NV_ENC_PARAMS_RC_CBR = 2;
inline constexpr std::uint32_t NV_ENC_MULTI_PASS_DISABLED = 0;
inline constexpr std::uint32_t NV_ENC_TUNING_INFO_ULTRA_LOW_LATENCY = 3;
// Unlike the zero constants, 1 must be written into pictureStruct explicitly, because a
// value-initialised NV_ENC_PIC_PARAMS holds 0 there.
inline constexpr std::uint32_t NV_ENC_PIC_STRUCT_FRAME = 1;
// These are distinct bits of encodePicFlags, so both can be requested for one picture: 0x2 | 0x4
// gives 0x6.
inline constexpr std::uint32_t NV_ENC_PIC_FLAG_FORCEIDR = 0x2;
inline constexpr std::uint32_t NV_ENC_PIC_FLAG_OUTPUT_SPSPPS = 0x4;
inline constexpr std::uint32_t NV_ENC_VUI_VIDEO_FORMAT_UNSPECIFIED = 5;
// Values read back from NV_ENC_LOCK_BITSTREAM.pictureType. picture_kind maps 0, 2 and 3 to
// Predicted, Intra and Idr, and maps B (1), intra-refresh (6) or any other value to Other.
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
// For these structures bit 31 is part of the version word, so dropping it would give the driver a
// different version. The plain struct_version words carry no such bit.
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
// These pin the computed words to fixed values, so a change in struct_version or in the API
// version it encodes fails to compile instead of reaching the driver.
static_assert(NV_ENCODE_API_FUNCTION_LIST_VER == 0x7202000Cu);
static_assert(NVENCAPI_VERSION == 0x0200000Cu);

// Three 32-bit quantisers, 12 bytes with no padding, used for the constant, minimum, maximum and
// initial QP fields of NV_ENC_RC_PARAMS.
struct NV_ENC_QP {
  std::uint32_t qpInterP, qpInterB, qpIntra;
};

// 128 bytes. The bit fields from enableMinQP to reservedBitFields add up to exactly 32 bits and
// share the word at offset 36, so minQP starts at 40. set_rate and apply_overrides write into this
// block where it sits inside NV_ENC_CONFIG at offset 40.
struct NV_ENC_RC_PARAMS {
  std::uint32_t version;
  std::uint32_t rateControlMode;
  NV_ENC_QP constQP;
  std::uint32_t averageBitRate;
  std::uint32_t maxBitRate;
  std::uint32_t vbvBufferSize;
  std::uint32_t vbvInitialDelay;
  // The assertions check the words around these bit fields, not bit positions within them. Both
  // x86-64 ABIs assign a 32-bit word's bit fields starting from the least significant bit.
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
  std::uint32_t enableExtLookahead : 1;
  std::uint32_t reservedBitFields : 15;
  NV_ENC_QP minQP;
  NV_ENC_QP maxQP;
  NV_ENC_QP initialRCQP;
  std::uint32_t temporallayerIdxMask;
  std::uint8_t temporalLayerQP[8];
  std::uint8_t targetQuality;
  std::uint8_t targetQualityLSB;
  // lookaheadDepth is 16-bit and lands at 90, after the 8-bit targetQuality and targetQualityLSB
  // at 88 and 89. The three signed DC offsets then fill 93 to 95, so qpMapMode starts on a word
  // boundary at 96.
  std::uint16_t lookaheadDepth;
  std::uint8_t lowDelayKeyFrameScale;
  std::int8_t yDcQPIndexOffset;
  std::int8_t uDcQPIndexOffset;
  std::int8_t vDcQPIndexOffset;
  std::uint32_t qpMapMode;
  std::uint32_t multiPass;
  std::uint32_t alphaLayerBitrateRatio;
  // The two signed offsets and reserved2 fill exactly four bytes (108 to 111), keeping
  // lookaheadLevel at 112 and the whole block at 128.
  std::int8_t cbQPIndexOffset;
  std::int8_t crQPIndexOffset;
  std::uint16_t reserved2;
  std::uint32_t lookaheadLevel;
  std::uint32_t reserved[3];
};

// Sixteen 32-bit fields (64 bytes) plus twelve reserved words (48 bytes) make 112. apply_overrides
// writes the signal-type and colour-description fields at offsets 8 to 32.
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
  std::uint32_t timingInfoPresentFlag;
  std::uint32_t numUnitInTicks;
  std::uint32_t timeScale;
  std::uint32_t reserved[12];
};

// 1560 bytes. The bit fields from useConstrainedIntraPred to reserved total 32 bits in the word at
// offset 16, so idrPeriod falls at 20. The VUI block spans 64 to 176, and 210 reserved words plus
// 64 pointers take the structure from 208 to 1048 and then to 1560.
struct NV_ENC_CONFIG_HEVC {
  std::uint32_t level;
  std::uint32_t tier;
  std::uint32_t minCUSize;
  std::uint32_t maxCUSize;
  std::uint32_t useConstrainedIntraPred : 1;
  std::uint32_t disableDeblockAcrossSliceBoundary : 1;
  std::uint32_t outputBufferingPeriodSEI : 1;
  std::uint32_t outputPictureTimingSEI : 1;
  std::uint32_t outputAUD : 1;
  std::uint32_t enableLTR : 1;
  std::uint32_t disableSPSPPS : 1;
  std::uint32_t repeatSPSPPS : 1;
  // apply_overrides sets enableIntraRefresh and the 2-bit chromaFormatIDC alongside repeatSPSPPS;
  // in HEVC's numbering chromaFormatIDC 1 is 4:2:0.
  std::uint32_t enableIntraRefresh : 1;
  std::uint32_t chromaFormatIDC : 2;
  std::uint32_t reserved3 : 3;
  std::uint32_t enableFillerDataInsertion : 1;
  std::uint32_t enableConstrainedEncoding : 1;
  std::uint32_t enableAlphaLayerEncoding : 1;
  std::uint32_t singleSliceIntraRefresh : 1;
  std::uint32_t outputRecoveryPointSEI : 1;
  std::uint32_t outputTimeCodeSEI : 1;
  std::uint32_t reserved : 12;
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
  std::uint32_t reserved1[210];
  void* reserved2[64];
};

// The configuration of one codec; only HEVC is used. The H.264 configuration, the
// largest member, sets the union's size (1792 bytes).
union NV_ENC_CODEC_CONFIG {
  // The reserved array (448 words, 1792 bytes) is larger than hevcConfig (1560 bytes), so writing
  // HEVC fields leaves the union's last 232 bytes untouched by any codec field.
  NV_ENC_CONFIG_HEVC hevcConfig;
  std::uint32_t reserved[448];
};

// 3584 bytes: 40 header bytes, rcParams (128) from 40, the codec union (1792) from 168, then 278
// reserved words and 64 pointers. apply_overrides edits it in place, so every field it leaves
// alone keeps whatever the preset put there.
struct NV_ENC_CONFIG {
  std::uint32_t version;
  Guid profileGUID;
  std::uint32_t gopLength;
  // frameIntervalP is signed. apply_overrides sets it to 1, so each P picture follows the previous
  // one with no B pictures between them.
  std::int32_t frameIntervalP;
  std::uint32_t monoChromeEncoding;
  std::uint32_t frameFieldMode;
  std::uint32_t mvPrecision;
  NV_ENC_RC_PARAMS rcParams;
  NV_ENC_CODEC_CONFIG encodeCodecConfig;
  std::uint32_t reserved[278];
  void* reserved2[64];
};

// The four 4-bit counts and their reserved bits are kept as one 32-bit word, followed by three
// reserved words, for 16 bytes. initialize_params never writes these entries, so they stay zero
// there.
struct NVENC_EXTERNAL_ME_HINT_COUNTS_PER_BLOCKTYPE {
  std::uint32_t counts;  // four 4-bit counts and reserved bits
  std::uint32_t reserved1[3];
};

// 1800 bytes. The flag word sits at 68, and the reserved word at 76 puts privData on an 8-byte
// boundary at 80. encodeConfig at 88 holds a pointer rather than a copy, so the NV_ENC_CONFIG it
// names must stay at the same address while the driver reads it.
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
  std::uint32_t reserved;
  void* privData;
  NV_ENC_CONFIG* encodeConfig;
  std::uint32_t maxEncodeWidth;
  std::uint32_t maxEncodeHeight;
  // Two 16-byte entries occupy 104 to 136, which puts tuningInfo at 136.
  NVENC_EXTERNAL_ME_HINT_COUNTS_PER_BLOCKTYPE maxMEHintCountsPerBlock[2];
  std::uint32_t tuningInfo;
  std::uint32_t bufferFormat;
  std::uint32_t numStateBuffers;
  std::uint32_t outputStatsLevel;
  // The 284 reserved words run from 152 to 1288, where the 64 pointers begin; 1288 + 512 = 1800.
  std::uint32_t reserved1[284];
  void* reserved2[64];
};

// reInitEncodeParams starts 8-aligned at 8 and ends at 1808. The resetEncoder/forceIDR word and
// reserved2 then bring the size to 1816. Because the whole initialisation block is embedded, its
// encodeConfig pointer is carried into a reconfiguration too.
struct NV_ENC_RECONFIGURE_PARAMS {
  std::uint32_t version;
  std::uint32_t reserved;
  NV_ENC_INITIALIZE_PARAMS reInitEncodeParams;
  std::uint32_t resetEncoder : 1;
  std::uint32_t forceIDR : 1;
  std::uint32_t reserved1 : 30;
  std::uint32_t reserved2;
};

// The driver's preset configuration arrives in presetCfg at offset 8, after the version word and
// one reserved word. It ends at 8 + 3584 = 3592.
struct NV_ENC_PRESET_CONFIG {
  std::uint32_t version;
  std::uint32_t reserved;
  NV_ENC_CONFIG presetCfg;
  std::uint32_t reserved1[256];
  void* reserved2[64];
};

// 32 bytes. The six clock-timestamp sets are kept as raw 32-bit bit-field words, which no shown
// code fills.
struct NV_ENC_TIME_CODE {
  std::uint32_t displayPicStruct;
  std::uint32_t clockTimestamp[6];  // NV_ENC_CLOCK_TIMESTAMP_SET, bit fields only
  std::uint32_t skipClockTimestampInsertion;
};

// 1536 bytes. reserved1 at 20 pads after the flag word so sliceTypeData lands on 24, and the
// reserved word at 60 does the same for seiPayloadArray at 64. timeCode then spans 72 to 104.
struct NV_ENC_PIC_PARAMS_HEVC {
  std::uint32_t displayPOCSyntax;
  std::uint32_t refPicFlag;
  std::uint32_t temporalId;
  std::uint32_t forceIntraRefreshWithFrameCnt;
  std::uint32_t constrainedFrame : 1;
  std::uint32_t sliceModeDataUpdate : 1;
  std::uint32_t ltrMarkFrame : 1;
  std::uint32_t ltrUseFrames : 1;
  std::uint32_t reservedBitFields : 28;
  std::uint32_t reserved1;
  std::uint8_t* sliceTypeData;
  std::uint32_t sliceTypeArrayCnt;
  std::uint32_t sliceMode;
  std::uint32_t sliceModeData;
  std::uint32_t ltrMarkFrameIdx;
  std::uint32_t ltrUseFrameBitmap;
  std::uint32_t ltrUsageMode;
  std::uint32_t seiPayloadArrayCnt;
  std::uint32_t reserved;
  void* seiPayloadArray;
  NV_ENC_TIME_CODE timeCode;
  std::uint32_t reserved2[236];
  void* reserved3[61];
};

// Per-picture codec parameters (the program leaves them zero). The AV1 member, the largest,
// sets the union's size: 1544 bytes.
union NV_ENC_CODEC_PIC_PARAMS {
  // The union is 8-aligned because hevcPicParams holds pointers. Its 1544 bytes come from av1Size
  // and are a multiple of 8, so NV_ENC_PIC_PARAMS needs no padding after it.
  NV_ENC_PIC_PARAMS_HEVC hevcPicParams;
  std::uint32_t av1Size[386];
  std::uint32_t reserved[256];
};

// 3360 bytes with two hidden four-byte gaps. After pictureType (72) the 8-aligned codec union
// starts at 80, and after reserved2 (1664 to 1692) reserved5 starts at 1696. Both gaps show in the
// asserted offsets, so a field added before them would move every later pointer.
struct NV_ENC_PIC_PARAMS {
  std::uint32_t version;
  std::uint32_t inputWidth;
  std::uint32_t inputHeight;
  std::uint32_t inputPitch;
  std::uint32_t encodePicFlags;
  std::uint32_t frameIdx;
  // The 64-bit timestamp and duration start at 24 and 32, already 8-aligned after six 32-bit
  // words, so inputBuffer follows at 40.
  std::uint64_t inputTimeStamp;
  std::uint64_t inputDuration;
  void* inputBuffer;
  void* outputBitstream;
  // Together with inputBuffer and outputBitstream at 40 and 48, the completion event handle the
  // driver signals sits at 56; each of the three is an 8-byte handle.
  void* completionEvent;
  std::uint32_t bufferFmt;
  std::uint32_t pictureStruct;
  std::uint32_t pictureType;
  NV_ENC_CODEC_PIC_PARAMS codecPicParams;
  NVENC_EXTERNAL_ME_HINT_COUNTS_PER_BLOCKTYPE meHintCountsPerBlock[2];
  void* meExternalHints;
  std::uint32_t reserved2[7];
  void* reserved5[2];
  std::int8_t* qpDeltaMap;
  std::uint32_t qpDeltaMapSize;
  std::uint32_t reservedBitFields;
  // Two 16-bit distances fill the word at 1728, so reserved4 falls at 1732 and alphaBuffer at 1736
  // is 8-aligned without padding.
  std::uint16_t meHintRefPicDist[2];
  std::uint32_t reserved4;
  void* alphaBuffer;
  void* meExternalSbHints;
  std::uint32_t meSbHintsCount;
  std::uint32_t stateBufferIdx;
  void* outputReconBuffer;
  // The 284 reserved words run from 1768 to 2904, and 57 pointers (456 bytes) then reach 3360.
  std::uint32_t reserved3[284];
  void* reserved6[57];
};

// 1544 bytes, written by the driver on a lock. The results the program reads are
// bitstreamSizeInBytes (36), bitstreamBufferPtr (56), pictureType (64) and frameAvgQP (72). The
// reserved word at 116 puts outputStatsPtr on 120.
struct NV_ENC_LOCK_BITSTREAM {
  std::uint32_t version;
  // doNotWait and the other flags share the word at 4, so outputBitstream, the buffer to lock,
  // sits 8-aligned at 8.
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
  std::uint32_t reserved;
  void* outputStatsPtr;
  std::uint32_t frameIdxDisplay;
  std::uint32_t reserved1[219];
  void* reserved2[63];
  // reservedInternal (8 words) follows the 63 pointers that begin at 1008 and end at 1512, and it
  // ends at 1544.
  std::uint32_t reservedInternal[8];
};

// 1544 bytes. The input resource at 8 and its registration at 16 go in, and the driver answers in
// mappedResource at 24 and mappedBufferFmt at 32.
struct NV_ENC_MAP_INPUT_RESOURCE {
  std::uint32_t version;
  std::uint32_t subResourceIndex;
  void* inputResource;
  void* registeredResource;
  void* mappedResource;
  std::uint32_t mappedBufferFmt;
  std::uint32_t reserved1[251];
  void* reserved2[63];
};

// 1536 bytes. width, height and pitch describe the resource at resourceToRegister (24), and the
// driver writes the registration handle into registeredResource (32). chromaOffset is a pair of
// words at 56, after pInputFencePoint at 48.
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
  std::uint32_t reserved1[246];
  void* reserved2[61];
};

// 776 bytes: a 16-byte header, the driver-written bitstreamBuffer handle at 16 and its pointer at
// 24, then 58 reserved words and 64 reserved pointers.
struct NV_ENC_CREATE_BITSTREAM_BUFFER {
  std::uint32_t version;
  std::uint32_t size;
  std::uint32_t memoryHeap;
  std::uint32_t reserved;
  void* bitstreamBuffer;
  void* bitstreamBufferPtr;
  std::uint32_t reserved1[58];
  void* reserved2[64];
};

// Registering and unregistering the completion event both use this block, with the handle at 8, so
// the two function-list slots share one pointer type.
struct NV_ENC_EVENT_PARAMS {
  std::uint32_t version;
  std::uint32_t reserved;
  void* completionEvent;
  std::uint32_t reserved1[254];
  void* reserved2[64];
};

// deviceType at 4 and the device pointer at 8 select the device; apiVersion follows the reserved
// pointer at 16 and lands at 24.
struct NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS {
  std::uint32_t version;
  std::uint32_t deviceType;
  void* device;
  void* reserved;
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
  // Every slot is an 8-byte pointer, so a slot's offset is 8 + 8 × its position:
  // nvEncInitializeEncoder is at position 11, which gives 8 + 88 = 96.
  std::uint32_t version;
  std::uint32_t reserved;
  // No shown code calls through a PNVENCANY slot, but removing one would shift every later slot
  // and make calls reach the wrong driver function.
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
  // Unregistering takes the same NV_ENC_EVENT_PARAMS block as registering, so this slot reuses the
  // registration pointer type.
  PNVENCREGISTERASYNCEVENT nvEncUnregisterAsyncEvent;
  PNVENCMAPINPUTRESOURCE nvEncMapInputResource;
  PNVENCUNMAPINPUTRESOURCE nvEncUnmapInputResource;
  PNVENCDESTROYENCODER nvEncDestroyEncoder;
  PNVENCANY nvEncInvalidateRefFrames;
  PNVENCOPENENCODESESSIONEX nvEncOpenEncodeSessionEx;
  PNVENCREGISTERRESOURCE nvEncRegisterResource;
  PNVENCUNREGISTERRESOURCE nvEncUnregisterResource;
  PNVENCRECONFIGUREENCODER nvEncReconfigureEncoder;
  // reserved1 occupies a real slot at 272, which keeps nvEncCreateMVBuffer at 280 and every later
  // entry in place.
  void* reserved1;
  PNVENCANY nvEncCreateMVBuffer;
  PNVENCANY nvEncDestroyMVBuffer;
  PNVENCANY nvEncRunMotionEstimationOnly;
  PNVENCGETLASTERROR nvEncGetLastErrorString;
  PNVENCANY nvEncSetIOCudaStreams;
  PNVENCGETENCODEPRESETCONFIGEX nvEncGetEncodePresetConfigEx;
  PNVENCANY nvEncGetSequenceParamEx;
  PNVENCANY nvEncRestoreEncoderState;
  PNVENCANY nvEncLookaheadPicture;
  // The 275 reserved pointers start at 352 and bring the list to 2552 bytes.
  void* reserved2[275];
};

// Layouts as NVIDIA's 12.2 header gives them on x86-64 (both toolchains): every size, and the
// offset of every field the program writes or reads. A mismatch here means the driver would
// read or write our structures at the wrong places.
#define GLW_AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)
// Each nested structure is checked before the structure that contains it, so the first failing
// assertion names the innermost mismatch.
static_assert(sizeof(Guid) == 16);
static_assert(sizeof(NV_ENC_QP) == 12);
// 128 = 8 header bytes + 12 constQP + 16 for the four rate words + 4 flag word + 36 for three
// NV_ENC_QP + 4 mask + 8 layer QPs + 28 bytes from targetQuality through lookaheadLevel + 12
// reserved.
static_assert(sizeof(NV_ENC_RC_PARAMS) == 128);
GLW_AT(NV_ENC_RC_PARAMS, rateControlMode, 4);
GLW_AT(NV_ENC_RC_PARAMS, averageBitRate, 20);
GLW_AT(NV_ENC_RC_PARAMS, maxBitRate, 24);
GLW_AT(NV_ENC_RC_PARAMS, vbvBufferSize, 28);
GLW_AT(NV_ENC_RC_PARAMS, vbvInitialDelay, 32);
GLW_AT(NV_ENC_RC_PARAMS, minQP, 40);
GLW_AT(NV_ENC_RC_PARAMS, lookaheadDepth, 90);
GLW_AT(NV_ENC_RC_PARAMS, lowDelayKeyFrameScale, 92);
// multiPass at 100 holds only if the three signed DC offsets fill 93 to 95 exactly, ahead of
// qpMapMode at 96.
GLW_AT(NV_ENC_RC_PARAMS, multiPass, 100);
GLW_AT(NV_ENC_RC_PARAMS, lookaheadLevel, 112);
static_assert(sizeof(NV_ENC_CONFIG_HEVC_VUI_PARAMETERS) == 112);
GLW_AT(NV_ENC_CONFIG_HEVC_VUI_PARAMETERS, videoSignalTypePresentFlag, 8);
GLW_AT(NV_ENC_CONFIG_HEVC_VUI_PARAMETERS, videoFormat, 12);
GLW_AT(NV_ENC_CONFIG_HEVC_VUI_PARAMETERS, videoFullRangeFlag, 16);
GLW_AT(NV_ENC_CONFIG_HEVC_VUI_PARAMETERS, colourDescriptionPresentFlag, 20);
GLW_AT(NV_ENC_CONFIG_HEVC_VUI_PARAMETERS, colourPrimaries, 24);
GLW_AT(NV_ENC_CONFIG_HEVC_VUI_PARAMETERS, transferCharacteristics, 28);
GLW_AT(NV_ENC_CONFIG_HEVC_VUI_PARAMETERS, colourMatrix, 32);
GLW_AT(NV_ENC_CONFIG_HEVC_VUI_PARAMETERS, timeScale, 60);
GLW_AT(NV_ENC_CONFIG_HEVC_VUI_PARAMETERS, reserved, 64);
// 1560 = 208 bytes of fields + 210 × 4 reserved words (840) + 64 × 8 pointers (512).
static_assert(sizeof(NV_ENC_CONFIG_HEVC) == 1560);
GLW_AT(NV_ENC_CONFIG_HEVC, idrPeriod, 20);
GLW_AT(NV_ENC_CONFIG_HEVC, intraRefreshPeriod, 24);
GLW_AT(NV_ENC_CONFIG_HEVC, intraRefreshCnt, 28);
GLW_AT(NV_ENC_CONFIG_HEVC, maxNumRefFramesInDPB, 32);
GLW_AT(NV_ENC_CONFIG_HEVC, hevcVUIParameters, 64);
GLW_AT(NV_ENC_CONFIG_HEVC, ltrTrustMode, 176);
GLW_AT(NV_ENC_CONFIG_HEVC, inputBitDepth, 204);
GLW_AT(NV_ENC_CONFIG_HEVC, reserved1, 208);
GLW_AT(NV_ENC_CONFIG_HEVC, reserved2, 1048);
static_assert(sizeof(NV_ENC_CODEC_CONFIG) == 1792);
// 3584 = 40 + 128 + 1792 + 278 × 4 (1112) + 64 × 8 (512).
static_assert(sizeof(NV_ENC_CONFIG) == 3584);
GLW_AT(NV_ENC_CONFIG, profileGUID, 4);
GLW_AT(NV_ENC_CONFIG, gopLength, 20);
GLW_AT(NV_ENC_CONFIG, frameIntervalP, 24);
GLW_AT(NV_ENC_CONFIG, rcParams, 40);
GLW_AT(NV_ENC_CONFIG, encodeCodecConfig, 168);
GLW_AT(NV_ENC_CONFIG, reserved, 1960);
GLW_AT(NV_ENC_CONFIG, reserved2, 3072);
static_assert(sizeof(NVENC_EXTERNAL_ME_HINT_COUNTS_PER_BLOCKTYPE) == 16);
// 1800 = 152 bytes of fields + 284 × 4 (1136) + 64 × 8 (512).
static_assert(sizeof(NV_ENC_INITIALIZE_PARAMS) == 1800);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, encodeGUID, 4);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, presetGUID, 20);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, encodeWidth, 36);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, encodeHeight, 40);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, darWidth, 44);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, darHeight, 48);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, frameRateNum, 52);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, frameRateDen, 56);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, enableEncodeAsync, 60);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, enablePTD, 64);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, privDataSize, 72);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, privData, 80);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, encodeConfig, 88);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, maxEncodeWidth, 96);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, maxEncodeHeight, 100);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, maxMEHintCountsPerBlock, 104);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, tuningInfo, 136);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, bufferFormat, 140);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, outputStatsLevel, 148);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, reserved1, 152);
GLW_AT(NV_ENC_INITIALIZE_PARAMS, reserved2, 1288);
static_assert(sizeof(NV_ENC_RECONFIGURE_PARAMS) == 1816);
GLW_AT(NV_ENC_RECONFIGURE_PARAMS, reInitEncodeParams, 8);
// reserved2 at 1812 shows that the flag word follows the 1800-byte block at 1808 with no padding.
GLW_AT(NV_ENC_RECONFIGURE_PARAMS, reserved2, 1812);
// 5128 = 8 + 3584 + 256 × 4 (1024) + 64 × 8 (512).
static_assert(sizeof(NV_ENC_PRESET_CONFIG) == 5128);
GLW_AT(NV_ENC_PRESET_CONFIG, presetCfg, 8);
GLW_AT(NV_ENC_PRESET_CONFIG, reserved1, 3592);
GLW_AT(NV_ENC_PRESET_CONFIG, reserved2, 4616);
static_assert(sizeof(NV_ENC_TIME_CODE) == 32);
// 1536 = 104 + 236 × 4 (944) + 61 × 8 (488).
static_assert(sizeof(NV_ENC_PIC_PARAMS_HEVC) == 1536);
GLW_AT(NV_ENC_PIC_PARAMS_HEVC, sliceTypeData, 24);
GLW_AT(NV_ENC_PIC_PARAMS_HEVC, seiPayloadArray, 64);
GLW_AT(NV_ENC_PIC_PARAMS_HEVC, timeCode, 72);
GLW_AT(NV_ENC_PIC_PARAMS_HEVC, reserved2, 104);
GLW_AT(NV_ENC_PIC_PARAMS_HEVC, reserved3, 1048);
static_assert(sizeof(NV_ENC_CODEC_PIC_PARAMS) == 1544);
// 3360 = 1768 bytes of fields + 284 × 4 (1136) + 57 × 8 (456).
static_assert(sizeof(NV_ENC_PIC_PARAMS) == 3360);
GLW_AT(NV_ENC_PIC_PARAMS, inputWidth, 4);
GLW_AT(NV_ENC_PIC_PARAMS, inputHeight, 8);
GLW_AT(NV_ENC_PIC_PARAMS, inputPitch, 12);
GLW_AT(NV_ENC_PIC_PARAMS, encodePicFlags, 16);
GLW_AT(NV_ENC_PIC_PARAMS, frameIdx, 20);
GLW_AT(NV_ENC_PIC_PARAMS, inputTimeStamp, 24);
GLW_AT(NV_ENC_PIC_PARAMS, inputBuffer, 40);
GLW_AT(NV_ENC_PIC_PARAMS, outputBitstream, 48);
GLW_AT(NV_ENC_PIC_PARAMS, completionEvent, 56);
GLW_AT(NV_ENC_PIC_PARAMS, bufferFmt, 64);
GLW_AT(NV_ENC_PIC_PARAMS, pictureStruct, 68);
GLW_AT(NV_ENC_PIC_PARAMS, pictureType, 72);
// 80 rather than 76 confirms the four bytes of padding after pictureType that the union's pointer
// alignment requires.
GLW_AT(NV_ENC_PIC_PARAMS, codecPicParams, 80);
GLW_AT(NV_ENC_PIC_PARAMS, meHintCountsPerBlock, 1624);
GLW_AT(NV_ENC_PIC_PARAMS, meExternalHints, 1656);
GLW_AT(NV_ENC_PIC_PARAMS, reserved2, 1664);
// 1696 rather than 1692 confirms the second padding gap, after the seven reserved words.
GLW_AT(NV_ENC_PIC_PARAMS, reserved5, 1696);
GLW_AT(NV_ENC_PIC_PARAMS, qpDeltaMap, 1712);
GLW_AT(NV_ENC_PIC_PARAMS, qpDeltaMapSize, 1720);
GLW_AT(NV_ENC_PIC_PARAMS, meHintRefPicDist, 1728);
GLW_AT(NV_ENC_PIC_PARAMS, reserved4, 1732);
GLW_AT(NV_ENC_PIC_PARAMS, alphaBuffer, 1736);
GLW_AT(NV_ENC_PIC_PARAMS, meExternalSbHints, 1744);
GLW_AT(NV_ENC_PIC_PARAMS, stateBufferIdx, 1756);
GLW_AT(NV_ENC_PIC_PARAMS, outputReconBuffer, 1760);
GLW_AT(NV_ENC_PIC_PARAMS, reserved3, 1768);
GLW_AT(NV_ENC_PIC_PARAMS, reserved6, 2904);
// 1544 = 132 bytes of fields + 219 × 4 (876) + 63 × 8 (504) + 8 × 4 (32).
static_assert(sizeof(NV_ENC_LOCK_BITSTREAM) == 1544);
GLW_AT(NV_ENC_LOCK_BITSTREAM, outputBitstream, 8);
GLW_AT(NV_ENC_LOCK_BITSTREAM, frameIdx, 24);
GLW_AT(NV_ENC_LOCK_BITSTREAM, bitstreamSizeInBytes, 36);
GLW_AT(NV_ENC_LOCK_BITSTREAM, outputTimeStamp, 40);
GLW_AT(NV_ENC_LOCK_BITSTREAM, bitstreamBufferPtr, 56);
GLW_AT(NV_ENC_LOCK_BITSTREAM, pictureType, 64);
GLW_AT(NV_ENC_LOCK_BITSTREAM, frameAvgQP, 72);
GLW_AT(NV_ENC_LOCK_BITSTREAM, outputStatsPtr, 120);
GLW_AT(NV_ENC_LOCK_BITSTREAM, frameIdxDisplay, 128);
GLW_AT(NV_ENC_LOCK_BITSTREAM, reserved2, 1008);
GLW_AT(NV_ENC_LOCK_BITSTREAM, reservedInternal, 1512);
// 1544 = 36 + 251 × 4 (1004) + 63 × 8 (504).
static_assert(sizeof(NV_ENC_MAP_INPUT_RESOURCE) == 1544);
GLW_AT(NV_ENC_MAP_INPUT_RESOURCE, inputResource, 8);
GLW_AT(NV_ENC_MAP_INPUT_RESOURCE, registeredResource, 16);
GLW_AT(NV_ENC_MAP_INPUT_RESOURCE, mappedResource, 24);
GLW_AT(NV_ENC_MAP_INPUT_RESOURCE, mappedBufferFmt, 32);
GLW_AT(NV_ENC_MAP_INPUT_RESOURCE, reserved2, 1040);
// 1536 = 64 + 246 × 4 (984) + 61 × 8 (488).
static_assert(sizeof(NV_ENC_REGISTER_RESOURCE) == 1536);
GLW_AT(NV_ENC_REGISTER_RESOURCE, resourceType, 4);
GLW_AT(NV_ENC_REGISTER_RESOURCE, width, 8);
GLW_AT(NV_ENC_REGISTER_RESOURCE, height, 12);
GLW_AT(NV_ENC_REGISTER_RESOURCE, pitch, 16);
GLW_AT(NV_ENC_REGISTER_RESOURCE, subResourceIndex, 20);
GLW_AT(NV_ENC_REGISTER_RESOURCE, resourceToRegister, 24);
GLW_AT(NV_ENC_REGISTER_RESOURCE, registeredResource, 32);
GLW_AT(NV_ENC_REGISTER_RESOURCE, bufferFormat, 40);
GLW_AT(NV_ENC_REGISTER_RESOURCE, bufferUsage, 44);
GLW_AT(NV_ENC_REGISTER_RESOURCE, chromaOffset, 56);
GLW_AT(NV_ENC_REGISTER_RESOURCE, reserved2, 1048);
// 776 = 32 + 58 × 4 (232) + 64 × 8 (512).
static_assert(sizeof(NV_ENC_CREATE_BITSTREAM_BUFFER) == 776);
GLW_AT(NV_ENC_CREATE_BITSTREAM_BUFFER, bitstreamBuffer, 16);
GLW_AT(NV_ENC_CREATE_BITSTREAM_BUFFER, reserved2, 264);
// 1544 = 16 + 254 × 4 (1016) + 64 × 8 (512).
static_assert(sizeof(NV_ENC_EVENT_PARAMS) == 1544);
GLW_AT(NV_ENC_EVENT_PARAMS, completionEvent, 8);
GLW_AT(NV_ENC_EVENT_PARAMS, reserved2, 1032);
// 1552 = 28 + 253 × 4 (1012) + 64 × 8 (512).
static_assert(sizeof(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS) == 1552);
GLW_AT(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS, deviceType, 4);
GLW_AT(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS, device, 8);
GLW_AT(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS, apiVersion, 24);
GLW_AT(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS, reserved2, 1040);
// 2552 = 8 header bytes + 43 slots × 8 (344) + 275 × 8 (2200).
static_assert(sizeof(NV_ENCODE_API_FUNCTION_LIST) == 2552);
GLW_AT(NV_ENCODE_API_FUNCTION_LIST, nvEncGetEncodePresetConfig, 88);
GLW_AT(NV_ENCODE_API_FUNCTION_LIST, nvEncInitializeEncoder, 96);
GLW_AT(NV_ENCODE_API_FUNCTION_LIST, nvEncCreateBitstreamBuffer, 120);
GLW_AT(NV_ENCODE_API_FUNCTION_LIST, nvEncDestroyBitstreamBuffer, 128);
GLW_AT(NV_ENCODE_API_FUNCTION_LIST, nvEncEncodePicture, 136);
GLW_AT(NV_ENCODE_API_FUNCTION_LIST, nvEncLockBitstream, 144);
GLW_AT(NV_ENCODE_API_FUNCTION_LIST, nvEncUnlockBitstream, 152);
GLW_AT(NV_ENCODE_API_FUNCTION_LIST, nvEncRegisterAsyncEvent, 192);
GLW_AT(NV_ENCODE_API_FUNCTION_LIST, nvEncUnregisterAsyncEvent, 200);
GLW_AT(NV_ENCODE_API_FUNCTION_LIST, nvEncMapInputResource, 208);
GLW_AT(NV_ENCODE_API_FUNCTION_LIST, nvEncUnmapInputResource, 216);
GLW_AT(NV_ENCODE_API_FUNCTION_LIST, nvEncDestroyEncoder, 224);
// 240 = 8 + 29 × 8: the extended open call is at position 29, counting every uncalled slot before
// it.
GLW_AT(NV_ENCODE_API_FUNCTION_LIST, nvEncOpenEncodeSessionEx, 240);
GLW_AT(NV_ENCODE_API_FUNCTION_LIST, nvEncRegisterResource, 248);
GLW_AT(NV_ENCODE_API_FUNCTION_LIST, nvEncUnregisterResource, 256);
GLW_AT(NV_ENCODE_API_FUNCTION_LIST, nvEncReconfigureEncoder, 264);
GLW_AT(NV_ENCODE_API_FUNCTION_LIST, nvEncGetLastErrorString, 304);
GLW_AT(NV_ENCODE_API_FUNCTION_LIST, nvEncGetEncodePresetConfigEx, 320);
// nvEncLookaheadPicture at 344 is the last named slot, and the reserved block follows at 352.
GLW_AT(NV_ENCODE_API_FUNCTION_LIST, nvEncLookaheadPicture, 344);
GLW_AT(NV_ENCODE_API_FUNCTION_LIST, reserved2, 352);
#undef GLW_AT

}  // namespace glw::nvenc
