/*
 * Drives one NVENC HEVC session on a Direct3D device. NvencSession::open opens it, initialises it
 * from the P1 ultra-low-latency preset with the caller's overrides, registers each input texture,
 * creates a single bitstream buffer and registers a completion event; a failure returns early and
 * the destructor tears down what exists. encode maps one input, submits it, waits for the event
 * and returns a LockedBitstream that keeps the output locked and the input mapped until release().
 * A timed-out wait marks the session dead, after which encode and set_bitrate refuse.
 */
#include "platform/detail/nvenc_session.hpp"

#include <utility>

namespace glw::nvenc {

LockedBitstream::LockedBitstream(LockedBitstream&& other) noexcept { *this = std::move(other); }

// This object's own lock and mapping are released first; the exchanges leave the source with no
// session, so its release() and destructor do nothing.
LockedBitstream& LockedBitstream::operator=(LockedBitstream&& other) noexcept {
  if (this != &other) {
    release();
    kind = other.kind;
    picture_type = other.picture_type;
    session = std::exchange(other.session, nullptr);
    mapped_input = std::exchange(other.mapped_input, nullptr);
    data = std::exchange(other.data, nullptr);
    size = std::exchange(other.size, 0);
    frame_index = other.frame_index;
    average_qp = other.average_qp;
    locked = std::exchange(other.locked, false);
  }
  return *this;
}

// The bitstream is unlocked before its input is unmapped; clearing session makes a second call a
// no-op.
void LockedBitstream::release() {
  if (session == nullptr) return;
  const NV_ENCODE_API_FUNCTION_LIST& f = session->api_->functions;
  if (locked && f.nvEncUnlockBitstream != nullptr) f.nvEncUnlockBitstream(session->encoder_, session->bitstream_);
  locked = false;
  session->unmap(mapped_input);
  session = nullptr;
  mapped_input = nullptr;
  data = nullptr;
  size = 0;
}

// The driver's last error text is added when that entry point exists; otherwise the text is empty.
GpuError NvencSession::failure(const char* call, NVENCSTATUS status) const {
  const auto last_error = api_->functions.nvEncGetLastErrorString;
  return GpuError::nvenc(call, status, last_error == nullptr ? std::string() : text_from_driver(last_error(encoder_)));
}

// Null mappings are skipped, so release() and the error paths can call this whatever was mapped.
void NvencSession::unmap(void* mapped) const {
  const auto unmap_input = api_->functions.nvEncUnmapInputResource;
  if (mapped != nullptr && unmap_input != nullptr) unmap_input(encoder_, mapped);
}

// Calls one slot of the function list: an empty slot is an error naming the call, and the
// call is not made.
#define GLW_NVENC_CALL(name, ...)                                                             \
  do {                                                                                        \
    if (f.name == nullptr) return std::unexpected(GpuError::text_only(#name));                \
    if (const NVENCSTATUS status = f.name(__VA_ARGS__); status != NV_ENC_SUCCESS) {           \
      return std::unexpected(session->failure(#name, status));                                \
    }                                                                                         \
  } while (false)

std::expected<std::unique_ptr<NvencSession>, GpuError> NvencSession::open(const NvencApi& api, void* device,
                                                                          std::span<void* const> inputs,
                                                                          const EncoderParams& params,
                                                                          const EventFactory& make_event) {
  const NV_ENCODE_API_FUNCTION_LIST& f = api.functions;
  if (f.nvEncOpenEncodeSessionEx == nullptr) return std::unexpected(GpuError::text_only("nvEncOpenEncodeSessionEx"));
  NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS open_params{};
  open_params.version = NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER;
  open_params.deviceType = NV_ENC_DEVICE_TYPE_DIRECTX;
  open_params.device = device;
  open_params.apiVersion = NVENCAPI_VERSION;
  void* encoder = nullptr;
  if (const NVENCSTATUS status = f.nvEncOpenEncodeSessionEx(&open_params, &encoder); status != NV_ENC_SUCCESS) {
    // A driver may hand back a half-made session with the failure; sessions are few on
    // consumer GPUs, so it must not be left behind.
    if (encoder != nullptr && f.nvEncDestroyEncoder != nullptr) f.nvEncDestroyEncoder(encoder);
    return std::unexpected(GpuError::nvenc("nvEncOpenEncodeSessionEx", status, {}));
  }

  // From here on the session's destructor tears down whatever exists.
  std::unique_ptr<NvencSession> session(new NvencSession(api));
  session->encoder_ = encoder;
  session->params_ = params;
  // Slots start null so a failure midway through registration leaves the destructor only the
  // handles actually made.
  session->registrations_.assign(inputs.size(), nullptr);
  session->settings_ = std::make_unique<Settings>();

  // Heap-allocated like the other large structures; the driver fills presetCfg with the preset's
  // settings.
  auto preset = std::make_unique<NV_ENC_PRESET_CONFIG>();
  preset->version = NV_ENC_PRESET_CONFIG_VER;
  preset->presetCfg.version = NV_ENC_CONFIG_VER;
  GLW_NVENC_CALL(nvEncGetEncodePresetConfigEx, encoder, NV_ENC_CODEC_HEVC_GUID, NV_ENC_PRESET_P1_GUID,
                 NV_ENC_TUNING_INFO_ULTRA_LOW_LATENCY, preset.get());

  Settings& settings = *session->settings_;
  settings.config = preset->presetCfg;
  apply_overrides(settings.config, params);
  // init keeps a pointer to settings.config, so the config lives in the heap Settings and
  // set_bitrate can reuse init later.
  settings.init = initialize_params(params, &settings.config);
  GLW_NVENC_CALL(nvEncInitializeEncoder, encoder, &settings.init);

  for (std::size_t i = 0; i < inputs.size(); ++i) {
    NV_ENC_REGISTER_RESOURCE reg{};
    reg.version = NV_ENC_REGISTER_RESOURCE_VER;
    reg.resourceType = NV_ENC_INPUT_RESOURCE_TYPE_DIRECTX;
    reg.width = params.width;
    reg.height = params.height;
    reg.pitch = 0;
    reg.subResourceIndex = 0;
    reg.resourceToRegister = inputs[i];
    // Each input is registered at the session's full size, as NV12 when params.nv12 is set and
    // ARGB otherwise.
    reg.bufferFormat = params.nv12 ? NV_ENC_BUFFER_FORMAT_NV12 : NV_ENC_BUFFER_FORMAT_ARGB;
    reg.bufferUsage = NV_ENC_INPUT_IMAGE;
    GLW_NVENC_CALL(nvEncRegisterResource, encoder, &reg);
    // Slot i matches the input index that encode later takes.
    session->registrations_[i] = reg.registeredResource;
  }

  NV_ENC_CREATE_BITSTREAM_BUFFER buffer{};
  buffer.version = NV_ENC_CREATE_BITSTREAM_BUFFER_VER;
  GLW_NVENC_CALL(nvEncCreateBitstreamBuffer, encoder, &buffer);
  session->bitstream_ = buffer.bitstreamBuffer;

  auto event = make_event();
  if (!event) return std::unexpected(std::move(event.error()));
  session->event_ = std::move(*event);

  NV_ENC_EVENT_PARAMS event_params{};
  event_params.version = NV_ENC_EVENT_PARAMS_VER;
  event_params.completionEvent = session->event_->handle();
  GLW_NVENC_CALL(nvEncRegisterAsyncEvent, encoder, &event_params);
  // Set only after registration succeeds, so the destructor never unregisters an event the driver
  // does not hold.
  session->event_registered_ = true;
  return session;
}

// Teardown runs in reverse of open: event, bitstream buffer, input registrations, then the
// encoder; the event object itself is freed only after the encoder is gone.
NvencSession::~NvencSession() {
  const NV_ENCODE_API_FUNCTION_LIST& f = api_->functions;
  if (event_registered_ && f.nvEncUnregisterAsyncEvent != nullptr) {
    NV_ENC_EVENT_PARAMS event_params{};
    event_params.version = NV_ENC_EVENT_PARAMS_VER;
    event_params.completionEvent = event_->handle();
    f.nvEncUnregisterAsyncEvent(encoder_, &event_params);
  }
  if (bitstream_ != nullptr && f.nvEncDestroyBitstreamBuffer != nullptr) {
    f.nvEncDestroyBitstreamBuffer(encoder_, bitstream_);
  }
  for (void* registration : registrations_) {
    if (registration != nullptr && f.nvEncUnregisterResource != nullptr) {
      f.nvEncUnregisterResource(encoder_, registration);
    }
  }
  if (f.nvEncDestroyEncoder != nullptr) f.nvEncDestroyEncoder(encoder_);
  event_.reset();
  settings_.reset();
}

#undef GLW_NVENC_CALL
// Inside a member the session is `this`; a failed call after mapping unmaps first.
#define GLW_NVENC_CALL_MAPPED(name, ...)                                            \
  do {                                                                              \
    if (f.name == nullptr) {                                                        \
      unmap(mapped);                                                                \
      return std::unexpected(GpuError::text_only(#name));                           \
    }                                                                               \
    if (const NVENCSTATUS status = f.name(__VA_ARGS__); status != NV_ENC_SUCCESS) { \
      GpuError error = failure(#name, status);                                      \
      unmap(mapped);                                                                \
      return std::unexpected(std::move(error));                                     \
    }                                                                               \
  } while (false)

std::expected<LockedBitstream, GpuError> NvencSession::encode(std::size_t input, bool force_idr,
                                                              std::uint32_t timeout_ms) {
  // After a timed-out wait the session stays dead; every later encode fails with the same error.
  if (dead_) return std::unexpected(GpuError::text_only(EVENT_TIMED_OUT));
  if (input >= registrations_.size()) return std::unexpected(GpuError::text_only(NO_SUCH_INPUT));
  // The counter advances before any later failure, so failed attempts still use up an index; it
  // goes out as the input timestamp and comes back in the result.
  const std::uint64_t frame_index = frame_counter_++;
  const NV_ENCODE_API_FUNCTION_LIST& f = api_->functions;

  if (f.nvEncMapInputResource == nullptr) return std::unexpected(GpuError::text_only("nvEncMapInputResource"));
  NV_ENC_MAP_INPUT_RESOURCE map{};
  map.version = NV_ENC_MAP_INPUT_RESOURCE_VER;
  map.registeredResource = registrations_[input];
  if (const NVENCSTATUS status = f.nvEncMapInputResource(encoder_, &map); status != NV_ENC_SUCCESS) {
    return std::unexpected(failure("nvEncMapInputResource", status));
  }
  void* mapped = map.mappedResource;

  // Large and mostly zero: kept off the stack.
  auto pic = std::make_unique<NV_ENC_PIC_PARAMS>();
  pic->version = NV_ENC_PIC_PARAMS_VER;
  pic->inputWidth = params_.width;
  pic->inputHeight = params_.height;
  pic->inputPitch = params_.width;
  // A forced IDR also asks for SPS and PPS in its output, so that picture can start decoding on
  // its own.
  pic->encodePicFlags = force_idr ? (NV_ENC_PIC_FLAG_FORCEIDR | NV_ENC_PIC_FLAG_OUTPUT_SPSPPS) : 0;
  pic->frameIdx = 0;
  pic->inputTimeStamp = frame_index;
  pic->inputBuffer = mapped;
  pic->outputBitstream = bitstream_;
  pic->completionEvent = event_->handle();
  // The format comes from the mapping, so NV12 and ARGB inputs need no separate case.
  pic->bufferFmt = map.mappedBufferFmt;
  pic->pictureStruct = NV_ENC_PIC_STRUCT_FRAME;
  GLW_NVENC_CALL_MAPPED(nvEncEncodePicture, encoder_, pic.get());

  // After a timeout the session is marked dead and the input unmapped, and no lock is attempted.
  if (!event_->wait(timeout_ms)) {
    dead_ = true;
    unmap(mapped);
    return std::unexpected(GpuError::text_only(EVENT_TIMED_OUT));
  }

  auto lock = std::make_unique<NV_ENC_LOCK_BITSTREAM>();
  lock->version = NV_ENC_LOCK_BITSTREAM_VER;
  lock->outputBitstream = bitstream_;
  // With doNotWait 0 the lock waits for the output instead of returning at once.
  lock->doNotWait = 0;
  GLW_NVENC_CALL_MAPPED(nvEncLockBitstream, encoder_, lock.get());

  // From here the LockedBitstream owns the lock and the input mapping; data points into the one
  // bitstream buffer every encode writes to, and release() clears it.
  LockedBitstream out;
  out.kind = picture_kind(lock->pictureType);
  out.picture_type = lock->pictureType;
  out.session = this;
  out.mapped_input = mapped;
  out.data = static_cast<const std::uint8_t*>(lock->bitstreamBufferPtr);
  out.size = lock->bitstreamSizeInBytes;
  out.frame_index = frame_index;
  out.average_qp = lock->frameAvgQP;
  out.locked = true;
  return out;
}

#undef GLW_NVENC_CALL_MAPPED

// Rewrites the rate control in the stored config and re-sends the whole init, without resetting
// the encoder or forcing an IDR.
std::expected<void, GpuError> NvencSession::set_bitrate(std::uint32_t kbps) {
  if (dead_) return std::unexpected(GpuError::text_only(EVENT_TIMED_OUT));
  const NV_ENCODE_API_FUNCTION_LIST& f = api_->functions;
  Settings& settings = *settings_;
  set_rate(settings.config.rcParams, kbps, params_.fps);
  // The reconfigure parameters below copy init, so its config pointer must be current before the
  // copy.
  settings.init.encodeConfig = &settings.config;
  if (f.nvEncReconfigureEncoder == nullptr) return std::unexpected(GpuError::text_only("nvEncReconfigureEncoder"));
  auto reconfigure = std::make_unique<NV_ENC_RECONFIGURE_PARAMS>();
  reconfigure->version = NV_ENC_RECONFIGURE_PARAMS_VER;
  reconfigure->reInitEncodeParams = settings.init;
  reconfigure->resetEncoder = 0;
  reconfigure->forceIDR = 0;
  if (const NVENCSTATUS status = f.nvEncReconfigureEncoder(encoder_, reconfigure.get()); status != NV_ENC_SUCCESS) {
    return std::unexpected(failure("nvEncReconfigureEncoder", status));
  }
  // The recorded rate changes only after the driver accepted the new one.
  params_.kbps = kbps;
  return {};
}

}  // namespace glw::nvenc
