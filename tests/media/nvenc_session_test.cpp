// The NVENC session against a fake function list that records every call.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/detail/nvenc_session.hpp"

namespace glw::nvenc {
namespace {

// What the fake driver does and saw. One per test; the fake functions reach it through a
// global because the driver's slots are plain function pointers.
struct FakeDriver {
  // Every fake driver call appends a label here, such as "register 1" or "map 2", so tests compare
  // whole call orders as string vectors.
  std::vector<std::string> calls;
  // outcome() looks labels up here. A label listed here returns its status instead of
  // NV_ENC_SUCCESS, which is how a test makes one chosen call fail.
  std::map<std::string, NVENCSTATUS> fail;  // recorded call -> status
  // open_session writes this back as the handle when it fails. Left null, a failed open hands back
  // nothing. Set to any other address, the session has to destroy it, and destroy_encoder logs
  // that as "destroy other".
  void* handle_on_failed_open = nullptr;
  // lock_bitstream reports this as the encoded picture's type, so a test sets it before encoding
  // to choose the kind the session should derive.
  std::uint32_t picture_type = NV_ENC_PIC_TYPE_P;
  // preset_config copies this over the caller's preset config, so the values set in the fixture
  // constructor reach the session as the driver's choice.
  NV_ENC_CONFIG preset{};
  NV_ENC_INITIALIZE_PARAMS init{};
  NV_ENC_CONFIG init_config{};
  std::vector<NV_ENC_REGISTER_RESOURCE> registered;
  NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS open{};
  std::vector<NV_ENC_PIC_PARAMS> pictures;
  NV_ENC_RECONFIGURE_PARAMS reconfigure{};
  NV_ENC_CONFIG reconfigure_config{};
  // These hold the version fields the session wrote into each call's parameters. They are captured
  // before the fake overwrites anything, so tests can check them against fixed values.
  std::uint32_t preset_version = 0, preset_config_version = 0, lock_version = 0, map_version = 0;
  std::uint32_t event_version = 0, bitstream_version = 0;
  void* event_handle = nullptr;
  // lock_bitstream hands out these bytes. Tests check that the locked picture points at this very
  // array and reports its size of 4.
  std::uint8_t output[4] = {0, 0, 1, 0x40};
};
// Points at the current test's FakeDriver. The fixture constructor sets it and the destructor
// clears it, so the fake functions may only run while a fixture is alive.
FakeDriver* driver = nullptr;

// Only their addresses matter: each is a distinct handle the fakes return, and tests compare
// pointers against them.
char ENCODER, BITSTREAM, MAPPED, REGISTRATIONS[8];
// Registration i's handle is the address of REGISTRATIONS[i], so unregister_resource and map_input
// recover i by subtracting registration(0). There are eight slots.
void* registration(std::size_t i) { return &REGISTRATIONS[i]; }

// Every fake goes through this. It logs the label first, so a failing call still shows in the log,
// then returns the status set for that label, or success.
NVENCSTATUS outcome(const std::string& call) {
  driver->calls.push_back(call);
  auto it = driver->fail.find(call);
  return it == driver->fail.end() ? NV_ENC_SUCCESS : it->second;
}

NVENCSTATUS GLW_NVENCAPI open_session(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS* p, void** encoder) {
  driver->open = *p;
  // Cleared here so each open numbers its registrations from 0 again, even when one test opens
  // several sessions on the same fake.
  driver->registered.clear();  // registrations count per session
  const NVENCSTATUS status = outcome("open");
  *encoder = status == NV_ENC_SUCCESS ? &ENCODER : driver->handle_on_failed_open;
  return status;
}
NVENCSTATUS GLW_NVENCAPI preset_config(void*, Guid, Guid, std::uint32_t, NV_ENC_PRESET_CONFIG* p) {
  // Read before the copy below replaces presetCfg, since that copy also replaces the version the
  // session set.
  driver->preset_version = p->version;
  driver->preset_config_version = p->presetCfg.version;
  p->presetCfg = driver->preset;
  return outcome("preset");
}
NVENCSTATUS GLW_NVENCAPI initialize(void*, NV_ENC_INITIALIZE_PARAMS* p) {
  driver->init = *p;
  // The config arrives through a pointer, so its contents are copied to let tests inspect it after
  // open returns.
  driver->init_config = *p->encodeConfig;
  return outcome("initialize");
}
NVENCSTATUS GLW_NVENCAPI register_resource(void*, NV_ENC_REGISTER_RESOURCE* p) {
  const std::size_t i = driver->registered.size();
  driver->registered.push_back(*p);
  // Each registration gets the next slot address, so after three inputs are opened the handles are
  // slots 0, 1 and 2.
  p->registeredResource = registration(i);
  return outcome("register " + std::to_string(i));
}
NVENCSTATUS GLW_NVENCAPI unregister_resource(void*, void* r) {
  return outcome("unregister " + std::to_string(static_cast<char*>(r) - static_cast<char*>(registration(0))));
}
NVENCSTATUS GLW_NVENCAPI create_bitstream(void*, NV_ENC_CREATE_BITSTREAM_BUFFER* p) {
  driver->bitstream_version = p->version;
  p->bitstreamBuffer = &BITSTREAM;
  return outcome("create bitstream");
}
NVENCSTATUS GLW_NVENCAPI destroy_bitstream(void*, void*) { return outcome("destroy bitstream"); }
NVENCSTATUS GLW_NVENCAPI register_event(void*, NV_ENC_EVENT_PARAMS* p) {
  driver->event_version = p->version;
  driver->event_handle = p->completionEvent;
  return outcome("register event");
}
NVENCSTATUS GLW_NVENCAPI unregister_event(void*, NV_ENC_EVENT_PARAMS*) { return outcome("unregister event"); }
NVENCSTATUS GLW_NVENCAPI map_input(void*, NV_ENC_MAP_INPUT_RESOURCE* p) {
  driver->map_version = p->version;
  // The index comes from the registration handle the session passed, so "map 2" shows it mapped
  // the third input's registration.
  const auto index = static_cast<char*>(p->registeredResource) - static_cast<char*>(registration(0));
  p->mappedResource = &MAPPED;
  // The map returns NV12 while the inputs are registered as ARGB, so the encode test can tell that
  // the picture parameters carry the format the map reported.
  p->mappedBufferFmt = NV_ENC_BUFFER_FORMAT_NV12;
  return outcome("map " + std::to_string(index));
}
NVENCSTATUS GLW_NVENCAPI unmap_input(void*, void*) { return outcome("unmap"); }
NVENCSTATUS GLW_NVENCAPI encode_picture(void*, NV_ENC_PIC_PARAMS* p) {
  driver->pictures.push_back(*p);
  return outcome("encode");
}
NVENCSTATUS GLW_NVENCAPI lock_bitstream(void*, NV_ENC_LOCK_BITSTREAM* p) {
  driver->lock_version = p->version;
  // The picture type comes from the fixture and the size from the fixed output array. The QP is
  // always 27, which the encode test expects back as average_qp.
  p->pictureType = driver->picture_type;
  p->bitstreamBufferPtr = driver->output;
  p->bitstreamSizeInBytes = sizeof driver->output;
  p->frameAvgQP = 27;
  return outcome("lock");
}
NVENCSTATUS GLW_NVENCAPI unlock_bitstream(void*, void*) { return outcome("unlock"); }
// The session's own handle logs "destroy". Any other handle, such as the one a failed open
// returned, logs "destroy other".
NVENCSTATUS GLW_NVENCAPI destroy_encoder(void* e) { return outcome(e == &ENCODER ? "destroy" : "destroy other"); }
NVENCSTATUS GLW_NVENCAPI reconfigure(void*, NV_ENC_RECONFIGURE_PARAMS* p) {
  driver->reconfigure = *p;
  // Copies the config through its pointer so the bitrate test can read the reconfigured rate
  // settings afterwards.
  driver->reconfigure_config = *p->reInitEncodeParams.encodeConfig;
  return outcome("reconfigure");
}
// The failure tests expect this text at the end of every driver error message, with its odd byte
// written differently.
const char* GLW_NVENCAPI last_error(void*) { return "bad \xff bytes"; }

// Fills every slot the session uses with a fake. A test can then null single slots to check how
// missing entry points are handled.
NvencApi full_api() {
  NvencApi api;
  NV_ENCODE_API_FUNCTION_LIST& f = api.functions;
  f.nvEncOpenEncodeSessionEx = open_session;
  f.nvEncGetEncodePresetConfigEx = preset_config;
  f.nvEncInitializeEncoder = initialize;
  f.nvEncRegisterResource = register_resource;
  f.nvEncUnregisterResource = unregister_resource;
  f.nvEncCreateBitstreamBuffer = create_bitstream;
  f.nvEncDestroyBitstreamBuffer = destroy_bitstream;
  f.nvEncRegisterAsyncEvent = register_event;
  f.nvEncUnregisterAsyncEvent = unregister_event;
  f.nvEncMapInputResource = map_input;
  f.nvEncUnmapInputResource = unmap_input;
  f.nvEncEncodePicture = encode_picture;
  f.nvEncLockBitstream = lock_bitstream;
  f.nvEncUnlockBitstream = unlock_bitstream;
  f.nvEncDestroyEncoder = destroy_encoder;
  f.nvEncReconfigureEncoder = reconfigure;
  f.nvEncGetLastErrorString = last_error;
  return api;
}

// Its handle is the fixture's signalled flag, so the session passes that address to the driver as
// the completion event. wait ignores the timeout and returns the flag, so setting signalled false
// makes every wait time out.
class FakeEvent : public CompletionEvent {
 public:
  explicit FakeEvent(bool* signalled) : signalled_(signalled) {}
  // Logs "close event" on destruction. That is why TEARDOWN ends with it after "destroy": the
  // event object outlives the driver session.
  ~FakeEvent() override { driver->calls.push_back("close event"); }
  void* handle() const override { return signalled_; }
  bool wait(std::uint32_t) override { return *signalled_; }

 private:
  bool* signalled_;
};

class NvencSessionTest : public ::testing::Test {
 protected:
  NvencSessionTest() {
    driver = &fake;
    // These preset values are not in the session's override table, so
    // OverrideTableOnTopOfThePreset can check that they survive.
    fake.preset.rcParams.constQP = {20, 22, 24};
    fake.preset.encodeCodecConfig.hevcConfig.level = 186;
    fake.preset.encodeCodecConfig.hevcConfig.hevcVUIParameters.chromaSampleLocationTop = 7;
  }
  ~NvencSessionTest() override { driver = nullptr; }

  EventFactory events() {
    // Each call makes a new FakeEvent on the same flag. With event_error set, it fails with a
    // GpuError whose text is just "CreateEventW", which matches the "event" open-failure case.
    return [this]() -> std::expected<std::unique_ptr<CompletionEvent>, GpuError> {
      if (event_error) return std::unexpected(GpuError::text_only("CreateEventW"));
      return std::make_unique<FakeEvent>(&signalled);
    };
  }
  // The default parameters, in order, are: size 1920x1080, a maximum of 2560x1440, 60 fps, 20000
  // kbps, and the final flag set.
  std::expected<std::unique_ptr<NvencSession>, GpuError> open(EncoderParams params = {1920, 1080, 2560, 1440, 60,
                                                                                       20000, true}) {
    return NvencSession::open(api, &DEVICE, inputs, params, events());
  }
  std::vector<std::string> calls_from(std::size_t first) const {
    // Tests note the log size before a step and slice from there, so they see that step's calls
    // alone.
    return {fake.calls.begin() + static_cast<std::ptrdiff_t>(first), fake.calls.end()};
  }

  FakeDriver fake;
  NvencApi api = full_api();
  char DEVICE = 0;
  char textures[3] = {};
  // Three inputs at distinct addresses, so registrations can be checked against inputs[i] and an
  // index of 3 is out of range.
  std::vector<void*> inputs = {&textures[0], &textures[1], &textures[2]};
  // Starts true so waits succeed; a test sets it false to make the next wait time out.
  bool signalled = true;
  bool event_error = false;
};

using Calls = std::vector<std::string>;
// The full open order is: session, preset, initialize, one registration per input in input order,
// then the bitstream buffer and the completion event.
const Calls OPENED = {"open", "preset", "initialize", "register 0", "register 1", "register 2",
                      "create bitstream", "register event"};
// Teardown runs the open order backwards, except that registrations are undone in ascending order;
// the event object itself closes last.
const Calls TEARDOWN = {"unregister event", "destroy bitstream", "unregister 0", "unregister 1", "unregister 2",
                        "destroy", "close event"};

struct RateCase {
  std::uint32_t fps, kbps;
  // After the two inputs come the expected bits per second, VBV size, intra-refresh period and
  // intra-refresh count.
  std::uint32_t bits, vbv, period, count;
};

TEST_F(NvencSessionTest, OverrideTableOnTopOfThePreset) {
  // The rows agree with bits = kbps × 1000 capped at 4,294,967,295, VBV = bits / fps, period = fps
  // but at least 2, and count = period / 2. So 60 fps and 20000 kbps give 20,000,000, 333,333, 60
  // and 30. fps 0 behaves like 1. 5,000,000 kbps would be 5e9 bits, so it caps, and the VBV
  // becomes 4,294,967,295 / 60 = 71,582,788.
  const RateCase cases[] = {
      {60, 20000, 20'000'000, 333'333, 60, 30},
      {1, 20000, 20'000'000, 20'000'000, 2, 1},
      {0, 20000, 20'000'000, 20'000'000, 2, 1},
      {3, 900, 900'000, 300'000, 3, 1},
      {60, 5'000'000, 4'294'967'295u, 71'582'788, 60, 30},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fps << " fps, " << c.kbps << " kbps");
    auto session = open({1280, 720, 0, 0, c.fps, c.kbps, true});
    ASSERT_TRUE(session.has_value()) << session.error().text();
    // The config the driver saw at initialize, as the fake's initialize copied it.
    const NV_ENC_CONFIG& cfg = fake.init_config;
    EXPECT_EQ(cfg.version, NV_ENC_CONFIG_VER);
    EXPECT_EQ(std::memcmp(&cfg.profileGUID, &NV_ENC_HEVC_PROFILE_MAIN_GUID, sizeof(Guid)), 0);
    EXPECT_EQ(cfg.gopLength, NVENC_INFINITE_GOPLENGTH);
    EXPECT_EQ(cfg.frameIntervalP, 1);
    EXPECT_EQ(cfg.rcParams.rateControlMode, NV_ENC_PARAMS_RC_CBR);
    EXPECT_EQ(cfg.rcParams.averageBitRate, c.bits);
    EXPECT_EQ(cfg.rcParams.maxBitRate, c.bits);
    EXPECT_EQ(cfg.rcParams.vbvBufferSize, c.vbv);
    EXPECT_EQ(cfg.rcParams.vbvInitialDelay, c.vbv);
    EXPECT_EQ(cfg.rcParams.enableLookahead, 0u);
    EXPECT_EQ(cfg.rcParams.lookaheadDepth, 0u);
    EXPECT_EQ(cfg.rcParams.zeroReorderDelay, 1u);
    EXPECT_EQ(cfg.rcParams.lowDelayKeyFrameScale, 1u);
    EXPECT_EQ(cfg.rcParams.multiPass, NV_ENC_MULTI_PASS_DISABLED);
    const NV_ENC_CONFIG_HEVC& hevc = cfg.encodeCodecConfig.hevcConfig;
    EXPECT_EQ(hevc.repeatSPSPPS, 1u);
    EXPECT_EQ(hevc.enableIntraRefresh, 1u);
    EXPECT_EQ(hevc.chromaFormatIDC, 1u);
    EXPECT_EQ(hevc.idrPeriod, NVENC_INFINITE_GOPLENGTH);
    EXPECT_EQ(hevc.intraRefreshPeriod, c.period);
    EXPECT_EQ(hevc.intraRefreshCnt, c.count);
    EXPECT_EQ(hevc.maxNumRefFramesInDPB, 8u);
    const NV_ENC_CONFIG_HEVC_VUI_PARAMETERS& vui = hevc.hevcVUIParameters;
    EXPECT_EQ(vui.videoSignalTypePresentFlag, 1u);
    EXPECT_EQ(vui.videoFormat, NV_ENC_VUI_VIDEO_FORMAT_UNSPECIFIED);
    EXPECT_EQ(vui.videoFullRangeFlag, 0u);
    EXPECT_EQ(vui.colourDescriptionPresentFlag, 1u);
    EXPECT_EQ(vui.colourPrimaries, 1u);
    EXPECT_EQ(vui.transferCharacteristics, 1u);
    EXPECT_EQ(vui.colourMatrix, 1u);
    // The preset's own choices stay.
    EXPECT_EQ(cfg.rcParams.constQP.qpIntra, 24u);
    EXPECT_EQ(hevc.level, 186u);
    EXPECT_EQ(vui.chromaSampleLocationTop, 7u);
  }
}

TEST(NvencSettings, PictureKindFromThePictureType) {
  const std::pair<std::uint32_t, PictureKind> cases[] = {
      {NV_ENC_PIC_TYPE_P, PictureKind::Predicted}, {NV_ENC_PIC_TYPE_B, PictureKind::Other},
      {NV_ENC_PIC_TYPE_I, PictureKind::Intra},     {NV_ENC_PIC_TYPE_IDR, PictureKind::Idr},
      {NV_ENC_PIC_TYPE_INTRA_REFRESH, PictureKind::Other}, {0xFF, PictureKind::Other}};
  for (const auto& [type, kind] : cases) EXPECT_EQ(picture_kind(type), kind) << type;
  // The kinds' numeric values are checked as well: Idr is 0 and Other is 3.
  EXPECT_EQ(static_cast<std::uint32_t>(PictureKind::Idr), 0u);
  EXPECT_EQ(static_cast<std::uint32_t>(PictureKind::Other), 3u);
}

TEST_F(NvencSessionTest, OpensWithTheDriversVersionsAndRegistersEveryInputInOrder) {
  // The maximum width is below the size and the maximum height above it, to show each maximum
  // dimension is taken separately.
  auto session = open({1920, 1080, 1280, 2000, 60, 20000, false});
  ASSERT_TRUE(session.has_value()) << session.error().text();
  EXPECT_EQ(fake.calls, OPENED);
  // These exact versions also appear in the fake library's log in the Windows driver test.
  EXPECT_EQ(fake.open.version, 0x7201000Cu);
  EXPECT_EQ(fake.open.deviceType, NV_ENC_DEVICE_TYPE_DIRECTX);
  EXPECT_EQ(fake.open.device, &DEVICE);
  EXPECT_EQ(fake.open.apiVersion, 0x0200000Cu);
  EXPECT_EQ(fake.preset_version, 0xF205000Cu);
  EXPECT_EQ(fake.preset_config_version, 0xF209000Cu);
  const NV_ENC_INITIALIZE_PARAMS& init = fake.init;
  EXPECT_EQ(init.version, 0xF207000Cu);
  EXPECT_EQ(init.encodeWidth, 1920u);
  EXPECT_EQ(init.encodeHeight, 1080u);
  EXPECT_EQ(init.darWidth, 1920u);
  EXPECT_EQ(init.darHeight, 1080u);
  EXPECT_EQ(init.frameRateNum, 60u);
  EXPECT_EQ(init.frameRateDen, 1u);
  // Asynchronous encoding is on, which is why the session registers a completion event and waits
  // on it before locking.
  EXPECT_EQ(init.enableEncodeAsync, 1u);
  EXPECT_EQ(init.enablePTD, 1u);
  EXPECT_EQ(init.maxEncodeWidth, 1920u);  // the larger of the maximum and the size
  EXPECT_EQ(init.maxEncodeHeight, 2000u);
  EXPECT_EQ(init.tuningInfo, NV_ENC_TUNING_INFO_ULTRA_LOW_LATENCY);
  EXPECT_EQ(std::memcmp(&init.encodeGUID, &NV_ENC_CODEC_HEVC_GUID, sizeof(Guid)), 0);
  EXPECT_EQ(std::memcmp(&init.presetGUID, &NV_ENC_PRESET_P1_GUID, sizeof(Guid)), 0);
  ASSERT_EQ(fake.registered.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const NV_ENC_REGISTER_RESOURCE& reg = fake.registered[i];
    EXPECT_EQ(reg.version, 0x7205000Cu);
    EXPECT_EQ(reg.resourceType, NV_ENC_INPUT_RESOURCE_TYPE_DIRECTX);
    EXPECT_EQ(reg.width, 1920u);
    EXPECT_EQ(reg.height, 1080u);
    // Registration passes pitch 0; the encode call later gives a pitch of 1920, equal to the
    // width.
    EXPECT_EQ(reg.pitch, 0u);
    EXPECT_EQ(reg.resourceToRegister, inputs[i]);
    EXPECT_EQ(reg.bufferFormat, NV_ENC_BUFFER_FORMAT_ARGB);
    EXPECT_EQ(reg.bufferUsage, NV_ENC_INPUT_IMAGE);
  }
  EXPECT_EQ(fake.bitstream_version, 0x7201000Cu);
  EXPECT_EQ(fake.event_version, 0x7202000Cu);
  EXPECT_EQ(fake.event_handle, &signalled);
  // A fresh session counts frames from 0.
  EXPECT_EQ((*session)->next_frame_index(), 0u);

  fake.calls.clear();
  // reset() on the held unique_ptr destroys the session, so the calls logged are exactly the
  // destructor's.
  session->reset();
  EXPECT_EQ(fake.calls, TEARDOWN);
}

TEST_F(NvencSessionTest, FailedOpenDestroysAnySessionItHandedBack) {
  fake.fail["open"] = 10;  // NV_ENC_ERR_OUT_OF_MEMORY
  auto none = open();
  ASSERT_FALSE(none.has_value());
  // Unlike the later failures, this message carries no driver error text after the status.
  EXPECT_EQ(none.error().text(), "nvEncOpenEncodeSessionEx failed with NVENCSTATUS 10: ");
  EXPECT_EQ(fake.calls, (Calls{"open"}));

  fake.calls.clear();
  char half_made = 0;
  // This time the failed open also returns a handle. The session destroys it, and the fake logs
  // "destroy other" because the handle is not ENCODER.
  fake.handle_on_failed_open = &half_made;
  auto half = open();
  ASSERT_FALSE(half.has_value());
  EXPECT_EQ(half.error().text(), "nvEncOpenEncodeSessionEx failed with NVENCSTATUS 10: ");
  EXPECT_EQ(fake.calls, (Calls{"open", "destroy other"}));
}

struct OpenFailure {
  const char* step;
  const char* error;
  Calls teardown;  // after the failing call
};

TEST_F(NvencSessionTest, FailureWhileOpeningTearsDownWhatExists) {
  // Each case expects teardown to undo only the steps that succeeded. A failure at "register 1"
  // unregisters only 0, and "close event" appears only in the last case, where the event object
  // was made.
  const OpenFailure cases[] = {
      {"preset", "nvEncGetEncodePresetConfigEx failed with NVENCSTATUS 8: bad \xEF\xBF\xBD bytes", {"destroy"}},
      {"initialize", "nvEncInitializeEncoder failed with NVENCSTATUS 8: bad \xEF\xBF\xBD bytes", {"destroy"}},
      {"register 1",
       "nvEncRegisterResource failed with NVENCSTATUS 8: bad \xEF\xBF\xBD bytes",
       {"unregister 0", "destroy"}},
      {"create bitstream",
       "nvEncCreateBitstreamBuffer failed with NVENCSTATUS 8: bad \xEF\xBF\xBD bytes",
       {"unregister 0", "unregister 1", "unregister 2", "destroy"}},
      {"event", "CreateEventW", {"destroy bitstream", "unregister 0", "unregister 1", "unregister 2", "destroy"}},
      {"register event",
       "nvEncRegisterAsyncEvent failed with NVENCSTATUS 8: bad \xEF\xBF\xBD bytes",
       {"destroy bitstream", "unregister 0", "unregister 1", "unregister 2", "destroy", "close event"}},
  };
  for (const OpenFailure& c : cases) {
    SCOPED_TRACE(c.step);
    // Resets the whole fake for each case so the log and failure map start empty; driver still
    // points at this same member.
    fake = FakeDriver{};
    const std::string step = c.step;
    // The "event" step fails the event factory rather than a driver call, so no status is set for
    // it.
    event_error = step == "event";
    if (!event_error) fake.fail[step] = 8;
    auto session = open();
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().text(), c.error);
    // Teardown is whatever follows the failing call. In the event case the failure comes after
    // "create bitstream", the last driver call before the factory runs.
    const auto failed_at = std::find(fake.calls.begin(), fake.calls.end(),
                                     event_error ? std::string("create bitstream") : step);
    ASSERT_NE(failed_at, fake.calls.end());
    EXPECT_EQ(Calls(failed_at + 1, fake.calls.end()), c.teardown);
  }
}

TEST_F(NvencSessionTest, EncodesLocksThenUnlocksBeforeUnmapping) {
  auto session = open();
  ASSERT_TRUE(session.has_value()) << session.error().text();
  NvencSession& encoder = **session;
  // Encodes twice on one session, a P picture then a forced IDR, to see frame indices 0 and 1 and
  // the flags change.
  for (const bool force_idr : {false, true}) {
    SCOPED_TRACE(force_idr);
    const std::size_t first = fake.calls.size();
    fake.picture_type = force_idr ? NV_ENC_PIC_TYPE_IDR : NV_ENC_PIC_TYPE_P;
    auto out = encoder.encode(2, force_idr, 1000);
    ASSERT_TRUE(out.has_value()) << out.error().text();
    // Nothing follows the lock: the picture stays mapped and locked until it is released.
    EXPECT_EQ(calls_from(first), (Calls{"map 2", "encode", "lock"}));
    EXPECT_EQ(out->kind, force_idr ? PictureKind::Idr : PictureKind::Predicted);
    EXPECT_EQ(out->picture_type, fake.picture_type);
    // frame_index counts encodes on this session, and the timestamp follows it, while pic.frameIdx
    // stays 0.
    EXPECT_EQ(out->frame_index, force_idr ? 1u : 0u);
    EXPECT_EQ(out->average_qp, 27u);
    EXPECT_EQ(out->bytes().size(), 4u);
    EXPECT_EQ(out->bytes().data(), fake.output);
    EXPECT_TRUE(out->locked);

    const NV_ENC_PIC_PARAMS& pic = fake.pictures.back();
    EXPECT_EQ(pic.version, 0xF207000Cu);
    EXPECT_EQ(pic.inputWidth, 1920u);
    EXPECT_EQ(pic.inputHeight, 1080u);
    EXPECT_EQ(pic.inputPitch, 1920u);
    // The flags are 0 for a normal picture and 6 with force_idr.
    EXPECT_EQ(pic.encodePicFlags, force_idr ? 6u : 0u);
    EXPECT_EQ(pic.frameIdx, 0u);
    EXPECT_EQ(pic.inputTimeStamp, force_idr ? 1u : 0u);
    EXPECT_EQ(pic.inputBuffer, &MAPPED);
    EXPECT_EQ(pic.outputBitstream, &BITSTREAM);
    EXPECT_EQ(pic.completionEvent, &signalled);
    EXPECT_EQ(pic.bufferFmt, NV_ENC_BUFFER_FORMAT_NV12);
    EXPECT_EQ(pic.pictureStruct, NV_ENC_PIC_STRUCT_FRAME);
    EXPECT_EQ(fake.map_version, 0x7204000Cu);
    EXPECT_EQ(fake.lock_version, 0xF202000Cu);

    const std::size_t locked = fake.calls.size();
    // The moved-to object now holds the lock. Releasing it unlocks first and then unmaps, each
    // exactly once.
    LockedBitstream moved = std::move(*out);
    moved.release();
    moved.release();  // a second release does nothing
    EXPECT_EQ(calls_from(locked), (Calls{"unlock", "unmap"}));
  }
  // Two encodes so far, so the next frame index is 2.
  EXPECT_EQ(encoder.next_frame_index(), 2u);

  // Dropping a held picture releases it the same way.
  {
    // The picture is held only inside this block; leaving the block destroys it, which unlocks and
    // unmaps.
    auto dropped = encoder.encode(0, false, 1000);
    ASSERT_TRUE(dropped.has_value());
  }
  // The last five calls are this encode's three plus the two its destruction made.
  EXPECT_EQ(calls_from(fake.calls.size() - 5), (Calls{"map 0", "encode", "lock", "unlock", "unmap"}));
}

TEST_F(NvencSessionTest, InputIndexOutOfRangeMapsNothing) {
  auto session = open();
  ASSERT_TRUE(session.has_value());
  const std::size_t first = fake.calls.size();
  // With three inputs the valid indices are 0 to 2, so 3 fails before any driver call.
  auto out = (*session)->encode(3, false, 1000);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text(), "no such encoder input");
  EXPECT_EQ(calls_from(first), Calls{});
}

struct EncodeFailure {
  const char* call;  // the failing call, or "wait" for a time-out
  const char* error;
  Calls calls;
  std::uint64_t next_frame_index;
};

TEST_F(NvencSessionTest, EveryFailureAfterMappingUnmaps) {
  // Each case that got past mapping ends with "unmap". All four leave the next frame index at 1,
  // so an attempt uses up its index even when mapping fails.
  const EncodeFailure cases[] = {
      {"map 1", "nvEncMapInputResource failed with NVENCSTATUS 4: bad \xEF\xBF\xBD bytes", {"map 1"}, 1},
      {"encode",
       "nvEncEncodePicture failed with NVENCSTATUS 4: bad \xEF\xBF\xBD bytes",
       {"map 1", "encode", "unmap"},
       1},
      {"wait", "NVENC completion event timed out", {"map 1", "encode", "unmap"}, 1},
      {"lock",
       "nvEncLockBitstream failed with NVENCSTATUS 4: bad \xEF\xBF\xBD bytes",
       {"map 1", "encode", "lock", "unmap"},
       1},
  };
  for (const EncodeFailure& c : cases) {
    SCOPED_TRACE(c.call);
    fake = FakeDriver{};
    // "wait" is not a driver call: it leaves the completion event unsignalled instead of setting a
    // failing status.
    signalled = std::string(c.call) != "wait";
    if (signalled) fake.fail[c.call] = 4;
    auto session = open();
    ASSERT_TRUE(session.has_value());
    const std::size_t first = fake.calls.size();
    auto out = (*session)->encode(1, false, 1000);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().text(), c.error);
    EXPECT_EQ(calls_from(first), c.calls);
    EXPECT_EQ((*session)->next_frame_index(), c.next_frame_index);
  }
}

TEST_F(NvencSessionTest, AfterATimeOutEveryCallFailsUntilReopened) {
  auto session = open();
  ASSERT_TRUE(session.has_value());
  NvencSession& encoder = **session;
  // With the event unsignalled the wait times out, and from then on the session reports itself
  // dead.
  signalled = false;
  ASSERT_FALSE(encoder.encode(0, false, 0).has_value());
  EXPECT_TRUE(encoder.dead());

  // The late completion arrives; the session must not lock that output.
  signalled = true;
  const std::size_t first = fake.calls.size();
  // Even a forced IDR, with the event now signalled, fails with the saved time-out error and
  // reaches no driver call.
  auto again = encoder.encode(0, true, 1000);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "NVENC completion event timed out");
  auto bitrate = encoder.set_bitrate(10000);
  ASSERT_FALSE(bitrate.has_value());
  EXPECT_EQ(bitrate.error().text(), "NVENC completion event timed out");
  EXPECT_EQ(calls_from(first), Calls{});
  // The refused bitrate change leaves the recorded rate at the 20000 it was opened with.
  EXPECT_EQ(encoder.params().kbps, 20000u);

  fake.calls.clear();
  // A dead session still tears down fully, in the usual order.
  session->reset();
  EXPECT_EQ(fake.calls, TEARDOWN);
}

TEST_F(NvencSessionTest, EmptySlotsAreNamedOrSkipped) {
  // A missing entry point for a call the encoder needs is an error naming it, and nothing
  // is called in its place.
  api.functions.nvEncMapInputResource = nullptr;
  // With the map slot empty, encode fails with an error whose text is only the slot's name.
  api.functions.nvEncLockBitstream = nullptr;
  auto session = open();
  ASSERT_TRUE(session.has_value());
  std::size_t first = fake.calls.size();
  auto out = (*session)->encode(0, false, 1000);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text(), "nvEncMapInputResource");
  EXPECT_EQ(calls_from(first), Calls{});

  // With map restored, encode gets as far as the missing lock, and the mapped input is still
  // unmapped afterwards.
  api.functions.nvEncMapInputResource = map_input;
  first = fake.calls.size();
  out = (*session)->encode(0, false, 1000);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text(), "nvEncLockBitstream");
  EXPECT_EQ(calls_from(first), (Calls{"map 0", "encode", "unmap"}));

  // Teardown skips the steps whose slots are empty and keeps the order of the rest.
  api.functions.nvEncUnregisterAsyncEvent = nullptr;
  api.functions.nvEncDestroyBitstreamBuffer = nullptr;
  fake.calls.clear();
  session->reset();
  // The unregister-event and destroy-bitstream steps are dropped; the rest keep their order.
  EXPECT_EQ(fake.calls, (Calls{"unregister 0", "unregister 1", "unregister 2", "destroy", "close event"}));

  // A default NvencApi has no open slot, so open fails naming it before anything else runs.
  NvencApi no_open;
  auto none = NvencSession::open(no_open, &DEVICE, inputs, {}, events());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "nvEncOpenEncodeSessionEx");
}

TEST_F(NvencSessionTest, BitrateChangeReconfiguresWithTheStoredSettings) {
  auto session = open();
  ASSERT_TRUE(session.has_value());
  NvencSession& encoder = **session;
  // 6000 kbps gives 6,000,000 bits and a VBV of 6,000,000 / 60 = 100,000. The intra-refresh period
  // stays 60 from the stored 60 fps.
  ASSERT_TRUE(encoder.set_bitrate(6000).has_value());
  EXPECT_EQ(fake.calls.back(), "reconfigure");
  EXPECT_EQ(fake.reconfigure.version, 0xF202000Cu);
  EXPECT_EQ(fake.reconfigure.resetEncoder, 0u);
  // The change neither resets the encoder nor forces an IDR.
  EXPECT_EQ(fake.reconfigure.forceIDR, 0u);
  EXPECT_EQ(fake.reconfigure.reInitEncodeParams.version, 0xF207000Cu);
  EXPECT_EQ(fake.reconfigure.reInitEncodeParams.encodeWidth, 1920u);
  EXPECT_EQ(fake.reconfigure_config.rcParams.averageBitRate, 6'000'000u);
  EXPECT_EQ(fake.reconfigure_config.rcParams.maxBitRate, 6'000'000u);
  EXPECT_EQ(fake.reconfigure_config.rcParams.vbvBufferSize, 100'000u);
  EXPECT_EQ(fake.reconfigure_config.rcParams.vbvInitialDelay, 100'000u);
  EXPECT_EQ(fake.reconfigure_config.encodeCodecConfig.hevcConfig.intraRefreshPeriod, 60u);
  EXPECT_EQ(encoder.params().kbps, 6000u);

  // A refused change keeps the recorded bitrate; the stored settings hold the new one.
  fake.fail["reconfigure"] = 8;
  auto refused = encoder.set_bitrate(3000);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "nvEncReconfigureEncoder failed with NVENCSTATUS 8: bad \xEF\xBF\xBD bytes");
  EXPECT_EQ(encoder.params().kbps, 6000u);
  EXPECT_EQ(fake.reconfigure_config.rcParams.averageBitRate, 3'000'000u);
}

}  // namespace
}  // namespace glw::nvenc
