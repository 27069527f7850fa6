// The WASAPI side as far as Wine goes: our COM objects exactly, and the capture thread on the
// real backend, where Wine has no loopback and no process loopback.
#include <gtest/gtest.h>

#include <iostream>

#include "host/audio_capture.hpp"
#include "platform/system.hpp"
#include "platform/audio_output.hpp"
#include "platform/win/audio_com.hpp"
#include "platform/win/wasapi_devices.hpp"
#include "support/log_capture.hpp"

namespace glw {
namespace {

// Wine answers the same way every time where a sound system has no endpoint; Windows itself may
// name other causes, so there only a failure is required.
bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
constexpr std::int32_t WINE_NO_PROCESS_LOOPBACK = static_cast<std::int32_t>(0x80070002);  // no such device
constexpr std::int32_t WINE_NO_ENDPOINT = static_cast<std::int32_t>(0x80070490);          // E_NOTFOUND

// {5a1b6d3c-0000-4000-8000-00000000abcd}: an interface neither object has.
constexpr GUID OTHER_IID = {0x5a1b6d3c, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xab, 0xcd}};

TEST(WasapiCom, NotifierInterfacesAndFlag) {
  auto* notifier = new win::DefaultDeviceNotifier();
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(notifier->QueryInterface(OTHER_IID, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(notifier->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  ASSERT_EQ(notifier->QueryInterface(__uuidof(IMMNotificationClient), &out), S_OK);
  EXPECT_EQ(out, static_cast<IMMNotificationClient*>(notifier));
  EXPECT_EQ(notifier->Release(), 1u);  // the reference QueryInterface added

  struct Change {
    EDataFlow flow;
    ERole role;
    bool raises;
  };
  const Change changes[] = {{eRender, eConsole, true}, {eRender, eCommunications, false},
                            {eRender, eMultimedia, false}, {eCapture, eConsole, false}};
  for (const auto& c : changes) {
    EXPECT_EQ(notifier->OnDefaultDeviceChanged(c.flow, c.role, L"device"), S_OK);
    EXPECT_EQ(notifier->changed.exchange(0) != 0, c.raises) << c.flow << "/" << c.role;
  }
  EXPECT_EQ(notifier->OnDeviceAdded(L"x"), S_OK);
  EXPECT_EQ(notifier->changed.load(), 0);
  EXPECT_EQ(notifier->AddRef(), 2u);
  EXPECT_EQ(notifier->Release(), 1u);
  EXPECT_EQ(notifier->Release(), 0u);
}

TEST(WasapiCom, CompletionSignalsAndClosesItsEventAtTheLastRelease) {
  const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  auto* completion = new win::ActivationCompletion(event);
  void* out = nullptr;
  ASSERT_EQ(completion->QueryInterface(__uuidof(IAgileObject), &out), S_OK);
  EXPECT_EQ(out, static_cast<IAgileObject*>(completion));
  ASSERT_EQ(completion->QueryInterface(IID_IUnknown, &out), S_OK);
  ASSERT_EQ(completion->QueryInterface(__uuidof(IActivateAudioInterfaceCompletionHandler), &out), S_OK);
  EXPECT_EQ(completion->QueryInterface(OTHER_IID, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(completion->Release(), 3u);
  EXPECT_EQ(completion->Release(), 2u);
  EXPECT_EQ(completion->Release(), 1u);

  EXPECT_EQ(completion->ActivateCompleted(nullptr), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  DWORD info = 0;
  EXPECT_TRUE(GetHandleInformation(event, &info));
  EXPECT_EQ(completion->Release(), 0u);
  EXPECT_FALSE(GetHandleInformation(event, &info));  // closed with the object
}

TEST(WasapiCapture, ProcessLoopbackFailsWithAnErrorAndReleasesEverything) {
  auto platform = system_audio_capture();
  ASSERT_TRUE(platform->init_com());
  const auto opened = platform->open_capture_stream(CaptureMode::exclude_process_tree(current_process_id()));
  if (opened) GTEST_SKIP() << "this system has process loopback";
  std::cout << "process loopback here: " << opened.error().text() << "\n";
  EXPECT_NE(opened.error().code, 0) << opened.error().text();
  if (under_wine()) {
    EXPECT_EQ(opened.error().code, WINE_NO_PROCESS_LOOPBACK) << opened.error().text();
  }
  platform->leave_thread();
}

// Wine has no loopback: the thread says once that the program cannot be left out, once that
// nothing can be captured, reports no device, and ends at the stop flag.
TEST(WasapiCapture, ThreadFallsBackAndRetriesWithoutLoopback) {
  test::LogCapture log;
  auto platform = system_audio_capture();
  {
    auto probe = system_audio_capture();
    ASSERT_TRUE(probe->init_com());
    const bool loopback = probe->open_capture_stream(CaptureMode::default_output()).has_value();
    probe->leave_thread();
    if (loopback) GTEST_SKIP() << "this system can capture its output";
  }
  std::atomic<std::uint8_t> stop{0};
  struct StopAfter final : Clock {
    std::atomic<std::uint8_t>& stop;
    std::uint64_t now = 0;
    explicit StopAfter(std::atomic<std::uint8_t>& s) : stop(s) {}
    std::uint64_t now_us() override { return now; }
    void sleep_until_us(std::uint64_t deadline) override {
      now = std::max(now, deadline);
      if (now >= 3'500'000) stop = 1;
    }
  } clock(stop);
  auto [producer, consumer] = ring_pair<AudioPacket>(32);
  std::vector<AudioCaptureStatus> statuses;
  AudioCaptureContext io;
  io.stop = &stop;
  io.clock = &clock;
  io.ring = &producer;
  io.set_status = [&](const AudioCaptureStatus& s) { statuses.push_back(s); };
  const auto exe = current_exe_path();
  ASSERT_TRUE(exe);
  const std::string self = exe->filename().string();
  ASSERT_TRUE(run_audio_capture(self, *platform, io));
  ASSERT_EQ(statuses.size(), 4u);  // at 0, 1, 2 and 3 s
  for (const auto& s : statuses) EXPECT_EQ(s.kind, AudioCaptureStatus::Kind::NoDevice);
  EXPECT_EQ(log.count(LogLevel::Warn, "audio: cannot leave out " + self + ": "), 1u);
  EXPECT_EQ(log.count(LogLevel::Warn, "; trying again every second"), 1u);
  EXPECT_EQ(log.count(LogLevel::Warn, "audio, opening loopback: "), 1u);
  if (under_wine()) {
    EXPECT_EQ(log.count(LogLevel::Warn, "(0x80070490); trying again every second"), 1u);
    EXPECT_EQ(log.count(LogLevel::Warn, "(0x80070002)"), 1u);  // the program could not be left out
  }
}

// COM on the calling thread for one test.
struct ComScope {
  ComScope() { EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  ~ComScope() { CoUninitialize(); }
};

TEST(WasapiDevices, TheStreamFormatIs48kHzStereo16Bit) {
  const WAVEFORMATEX f = win::stream_format();
  EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(f.nChannels, 2);
  EXPECT_EQ(f.nSamplesPerSec, 48000u);
  EXPECT_EQ(f.nAvgBytesPerSec, 192000u);
  EXPECT_EQ(f.nBlockAlign, 4);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_EQ(f.cbSize, 0);
}

// The render stream the viewer plays into: opened (not started) with its event and buffer, or,
// where the system has no output endpoint (Wine without a sound server), the endpoint's error,
// the same one the viewer's output seam reports.
TEST(WasapiDevices, RenderStreamOpensOrNamesTheEndpointsError) {
  ComScope com;
  auto stream = win::open_render_stream();
  auto output = open_audio_output();
  if (stream) {
    EXPECT_NE(stream->event(), nullptr);
    EXPECT_GT(stream->buffer_frames(), 0u);
    ASSERT_TRUE(output) << output.error().text;
    EXPECT_GT((*output)->buffer_frames(), 0u);
    EXPECT_TRUE((*output)->writable_frames());
  } else {
    const WindowsError error = stream.error();
    std::cout << "no render stream here: " << error.text() << "\n";
    EXPECT_NE(error.code, 0);
    if (under_wine()) {
      EXPECT_EQ(error.code, WINE_NO_ENDPOINT) << error.text();
    }
    ASSERT_FALSE(output);
    EXPECT_NE(output.error().text.find(error.text()), std::string::npos) << output.error().text;
  }
}

// One default-output watcher serves both sides: the capture thread's and the viewer's are the
// same object type, and neither reports a change nobody made.
TEST(WasapiDevices, OneWatcherServesCaptureAndOutput) {
  auto platform = system_audio_capture();
  ASSERT_TRUE(platform->init_com());
  {
    auto for_capture = platform->watch_default_device();
    auto for_output = watch_default_output();
    ASSERT_TRUE(for_capture) << for_capture.error().text();
    ASSERT_TRUE(for_output) << for_output.error().text;
    EXPECT_NE(dynamic_cast<win::DefaultDeviceWatch*>(for_capture->get()), nullptr);
    EXPECT_NE(dynamic_cast<win::DefaultDeviceWatch*>(for_output->get()), nullptr);
    EXPECT_FALSE((*for_capture)->take_changed());
    EXPECT_FALSE((*for_output)->take_changed());
  }
  platform->leave_thread();
}

}  // namespace
}  // namespace glw
