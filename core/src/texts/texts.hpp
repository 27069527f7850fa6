#pragma once
// Every text a window, page, balloon or the landing page shows, in English and Chinese.
// Log and error texts stay English and do not come from here.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace glw {

enum class TextId : std::uint8_t {
  AppName = 0,
  Settings = 1,
  Close = 2,
  Copy = 3,
  Apply = 4,
  Cancel = 5,
  Language = 6,
  FollowWindows = 7,
  English = 8,
  Chinese = 9,
  Theme = 10,
  StartSharing = 11,
  StopSharing = 12,
  Stopping = 13,
  CopyInviteLink = 14,
  MenuSettings = 15,
  Quit = 16,
  Milliseconds = 17,
  LossShort = 18,
  WatchingOf = 19,
  NotSharingStatus = 20,
  SharingWatching = 21,
  SharingStarted = 22,
  RightClickToCopy = 23,
  InviteLinkCopied = 24,
  SendToFriends = 25,
  SharingStopped = 26,
  DetailsInLog = 27,
  MonitorNotOnNvidia = 28,
  PlugIntoNvidia = 29,
  SharingHeading = 30,
  Monitor = 31,
  MonitorNumber = 32,
  NotOnNvidia = 33,
  FrameRateCap = 34,
  Fps = 35,
  VideoBitrate = 36,
  AutomaticBitrate = 37,
  Mbps = 38,
  LossProtection = 39,
  Off = 40,
  PercentExtra = 41,
  LossProtectionHelp = 42,
  VideoFormat = 43,
  VideoFormatValue = 44,
  Sound = 45,
  ShareSound = 46,
  LeaveOutProgram = 47,
  LeaveOutHelp = 48,
  SoundOff = 49,
  CapturingAll = 50,
  CapturingExcept = 51,
  ExcludedNotRunning = 52,
  NoOutputDevice = 53,
  Viewers = 54,
  NotSharing = 55,
  NoOneWatching = 56,
  Joining = 57,
  LossValue = 58,
  RoundTripMs = 59,
  Requests = 60,
  PoorConnection = 61,
  NoSound = 62,
  Advanced = 63,
  DirectLinksHelp = 64,
  LinksWhileSharing = 65,
  Tailscale = 66,
  PublicAddress = 67,
  General = 68,
  ChangesApplyNext = 69,
  Saved = 70,
  CouldNotSave = 71,
  WatchAShare = 72,
  PasteInvite = 73,
  InviteLinkOrAddress = 74,
  InviteCode = 75,
  BitrateCapLabel = 76,
  Connect = 77,
  NotAnInviteLink = 78,
  InviteCodeShape = 79,
  BitrateCapWhole = 80,
  ConnectingTo = 81,
  FindingHost = 82,
  TryAgain = 83,
  ChangeLink = 84,
  Leave = 85,
  LinkExpired = 86,
  LinkExpiredHelp = 87,
  VersionsDiffer = 88,
  VersionsDifferHelp = 89,
  HostFull = 90,
  RetryingEveryFewSeconds = 91,
  CannotPlayStream = 92,
  NoHevcDecode = 93,
  NoChromaDecode = 94,
  NoBitDepthDecode = 95,
  ScreenTooLarge = 96,
  HostDoesNotAnswer = 97,
  HostDoesNotAnswerHelp = 98,
  LargePacketsBlocked = 99,
  LargePacketsHelp = 100,
  HostStoppedResponding = 101,
  NothingFor15s = 102,
  HostStoppedSharing = 103,
  CouldNotGetThrough = 104,
  CouldNotGetThroughHelp = 105,
  LinkNotShared = 106,
  LinkNotSharedHelp = 107,
  CouldNotReachRendezvous = 108,
  CheckInternet = 109,
  CannotShowStream = 110,
  NeedsNvidiaHevc = 111,
  SomethingWentWrong = 112,
  Details = 113,
  Mute = 114,
  Unmute = 115,
  VolumePercent = 116,
  StatisticsToggle = 117,
  FullScreen = 118,
  ExitFullScreen = 119,
  PictureSize = 120,
  FpsReceivedShown = 121,
  MbpsReceivedHost = 122,
  LossProtectionStat = 123,
  RoundTrip = 124,
  DecodeTimes = 125,
  ReassemblyTime = 126,
  ShownBy = 127,
  IndependentFlip = 128,
  DwmComposition = 129,
  HardwareOverlay = 130,
  Unknown = 131,
  FirstTimeOpen = 132,
  InvitedToWatch = 133,
  FirstTimeDownload = 134,
  DownloadExe = 135,
  SmartScreenHelp = 136,
  ThenOpenShare = 137,
  OpenViewer = 138,
  ClickLinkAgain = 139,
  NeedsWindowsNvidiaTailscale = 140,
  NeedsWindowsNvidia = 141,
  OpenInBrowser = 142,
  StartYourself = 143,
  Recovering = 144,
  ScreenPaused = 145,
  HostNotResponding = 146,};

inline constexpr std::size_t TEXT_COUNT = 147;

struct TextPair {
  std::string_view english;
  std::string_view chinese;
};

// Both versions of a text; the landing page embeds both.
TextPair text_pair(TextId id);
// The text in the current UI language (UI_LANGUAGE read afresh on every call), English while
// an EnglishOnly of this thread lives.
std::string_view tr(TextId id);

// While alive, tr() on this thread gives English: a window whose Chinese font could not be
// found draws its frames in English.
class EnglishOnly {
 public:
  explicit EnglishOnly(bool on);
  ~EnglishOnly();
  EnglishOnly(const EnglishOnly&) = delete;
  EnglishOnly& operator=(const EnglishOnly&) = delete;

 private:
  bool on_;
};
// Fills each "{}" of `text` in order with the next argument; a placeholder with no argument
// left becomes empty, surplus arguments are ignored and every other character is copied
// (an argument holding "{}" is copied as it is).
std::string fill_placeholders(std::string_view text, std::span<const std::string> arguments);

// tr(id) with its placeholders filled by the arguments' display texts.
template <typename... Args>
std::string tr_fmt(TextId id, const Args&... args) {
  std::vector<std::string> texts;
  texts.reserve(sizeof...(Args));
  (texts.push_back(fmt::to_string(args)), ...);
  return fill_placeholders(tr(id), texts);
}

// Counts the "{}" placeholders of a text.
std::size_t placeholder_count(std::string_view text);

}  // namespace glw
