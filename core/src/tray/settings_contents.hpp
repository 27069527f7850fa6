#pragma once
// What the settings window draws each frame: the working copy's rows, the running share's
// viewers, sound state and direct links, and the bottom bar. The contents only edit the
// working copy; language changes, Apply, Close and copies go back to the window.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "host/host_state.hpp"
#include "tray/palette.hpp"
#include "tray/settings_model.hpp"
#include "ui/frame_runner.hpp"

namespace glw {

// The last Apply's result; put in words when drawn, in the frame's language.
struct ApplyStatus {
  std::optional<std::string> error;  // none: saved
};

struct SettingsModel {
  Settings settings;
  // The exclude text being edited, NUL-terminated: room for the longest program name
  // Windows gives (255 UTF-16 units, 3 bytes each in UTF-8).
  std::array<char, 766> exclude{};
  bool exclude_edited = false;  // typed into since the window opened or last saved
  std::vector<MonitorRow> monitors;
  std::optional<ApplyStatus> status;
};

// The share as this frame sees it (copies from the HostState).
struct SettingsShareView {
  bool sharing = false;
  std::vector<ViewerRow> viewers;
  std::vector<Invite> direct_links;
  AudioStatus audio;
  std::uint16_t bound_port = 0;
};

struct SettingsFrameResult {
  std::optional<LanguageChoice> language;
  bool apply = false;
  bool close = false;
  std::optional<std::string> copied;
};

void set_exclude_text(SettingsModel& model, std::string_view text);

// The working copy as Apply saves it: the program left out of the sound from the edit, when
// it was edited (a value longer than the edit holds is never saved cut).
Settings edited_settings(const SettingsModel& model);

// The port text 64 names: the first direct link's, else the port the share bound, else the
// setting.
std::uint16_t shown_port(const SettingsShareView& share, std::uint16_t setting);

SettingsFrameResult settings_contents(UiFrame& frame, SettingsModel& model, const SettingsShareView& share);

}  // namespace glw
