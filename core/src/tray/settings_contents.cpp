/*
 * Lays out the settings window each frame as one window covering the display, holding a body child
 * above a bottom bar. The body draws its sections in a fixed order: sharing, sound, viewers,
 * advanced, then general. Most helpers draw text straight onto the current draw list and then
 * reserve the same space with a Dummy item so ImGui's layout moves on. Controls write edits into
 * the SettingsModel's working copy; language changes, Apply, Close and copied link text are only
 * reported through a SettingsFrameResult for the window to act on. The functions after the
 * anonymous namespace move the exclude text between the model's fixed buffer and Settings, and
 * pick the port to show.
 */
#include "tray/settings_contents.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <variant>

#include <imgui_internal.h>

#include "proto/invite.hpp"
#include "texts/texts.hpp"
#include "tray/text_draw.hpp"
#include "ui/widgets.hpp"

namespace glw {
namespace {

// Layout sizes in points: window padding, vertical item gap, the row label column, the two font
// sizes and the fixed control widths.
constexpr float MARGIN = 24;
constexpr float SPACING = 12;
constexpr float LABEL_WIDTH = 160;
constexpr float BODY_POINTS = 14;
constexpr float HEADING_POINTS = 18;
constexpr float MONITOR_BOX_WIDTH = 208;
constexpr float EXCLUDE_WIDTH = 240;

// State handed to every drawing helper: the frame for fonts, the palette and the theme; list()
// fetches the draw list on each call, so drawing inside the body child lands on the child's list.
struct Ctx {
  UiFrame& frame;
  const Palette& pal;
  bool dark;
  ImDrawList* list() const { return ImGui::GetWindowDrawList(); }
  ImFont* body() const { return frame.font(TextStyle::Body); }
};

// The width left on the current line, so wrapped labels and fixed text span the rest of the row.
float avail() { return ImGui::GetContentRegionAvail().x; }

// Draws a section title in the heading font and reserves exactly its measured size as one item.
void heading(Ctx& c, TextId id) {
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 8);  // space before each section
  const std::string_view text = tr(id);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 size = text_size(c.frame.font(TextStyle::Heading), HEADING_POINTS, text);
  draw_text(c.list(), c.frame.font(TextStyle::Heading), HEADING_POINTS, pos, ImVec2(pos.x + size.x + 1, pos.y + size.y),
            c.pal[PAL_STRONG_TEXT], text, 0, 0);
  ImGui::Dummy(size);
}

// Wraps text across the remaining width and reserves the full width at the height the drawing
// reports, so the next item starts below the last wrapped line.
void label(Ctx& c, std::string_view text, Rgba colour) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float h = draw_wrapped_text(c.list(), c.body(), BODY_POINTS, pos, avail(), colour, text);
  ImGui::Dummy(ImVec2(avail(), h));
}

// A row's label, 160 points wide and centred in the interaction height; the control follows.
void row_label(Ctx& c, std::string_view text) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  draw_text(c.list(), c.body(), BODY_POINTS, pos, ImVec2(pos.x + LABEL_WIDTH, pos.y + INTERACTIVE_HEIGHT), c.pal[PAL_TEXT], text, 0,
            0.5f);
  ImGui::Dummy(ImVec2(LABEL_WIDTH, INTERACTIVE_HEIGHT));
  // Zero spacing keeps each control flush against the 160-point label column, so all controls in a
  // section start at the same x.
  ImGui::SameLine(0, 0);
}

// A combo box whose closed text is noted for the recorder; returns the chosen index.
template <class T>
std::optional<std::size_t> combo(Ctx& c, const char* id, const std::string& closed, const std::vector<T>& values,
                                 const T& current, const std::function<std::string(const T&)>& text,
                                 float width = MONITOR_BOX_WIDTH) {
  std::optional<std::size_t> chosen;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The closed text is noted with the box's screen rectangle before the combo itself is drawn.
  note_text(closed, pos, ImVec2(pos.x + width, pos.y + INTERACTIVE_HEIGHT), c.pal[PAL_TEXT]);
  if (begin_theme_combo(id, closed, width)) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::string item = text(values[i]);
      // Items get IDs by index, so two items with the same text stay distinct.
      ImGui::PushID(static_cast<int>(i));
      // Any click sets the result, even on the current item; callers either reassign the value or
      // compare it first.
      if (ImGui::Selectable(item.c_str(), values[i] == current)) chosen = i;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  // None when the box stayed closed or nothing was picked this frame.
  return chosen;
}

// A filled button at least 32 points tall with its text centred.
bool filled_button(Ctx& c, std::string_view text, Rgba fill, Rgba ink) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 extent = text_size(c.body(), BODY_POINTS, text);
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + extent.x + 2 * BUTTON_PADDING_X, pos.y + INTERACTIVE_HEIGHT));
  // The ID is hashed from the button text, so callers showing the same text more than once push an
  // index first, as the direct links loop does.
  const ImGuiID id = window->GetID(text.data(), text.data() + text.size());
  ImGui::ItemSize(bb.GetSize(), 0);
  // ItemAdd fails when the item is clipped; nothing is drawn and no press is reported.
  if (!ImGui::ItemAdd(bb, id)) return false;
  bool hovered = false, held = false;
  const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
  Rgba shown = fill;
  // While held, each colour channel is darkened to 90%, so 200 becomes 180, and alpha is forced
  // opaque.
  if (held) shown = {static_cast<std::uint8_t>(fill.r * 9 / 10), static_cast<std::uint8_t>(fill.g * 9 / 10),
                     static_cast<std::uint8_t>(fill.b * 9 / 10), 255};
  window->DrawList->AddRectFilled(bb.Min, bb.Max, shown.packed(), WIDGET_ROUNDING);
  // The outline follows the state: at rest, under the pointer, pressed.
  theme_outline(window->DrawList, bb.Min, bb.Max, widget_state(hovered, held), c.dark);
  draw_text(window->DrawList, c.body(), BODY_POINTS, bb.Min, bb.Max, ink, text);
  return pressed;
}

// The program's toggle: a 26 x 16 track, then the text.
bool toggle(Ctx& c, std::string_view text, bool& value) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 extent = text_size(c.body(), BODY_POINTS, text);
  const ImVec2 pos = window->DC.CursorPos;
  // The row is at least as tall as the 16-point track, and taller when the text is.
  const float h = std::max(16.0f, extent.y);
  // Track 26 wide, an 8-point gap, then the text; the text is drawn from pos.x + 34.
  const ImRect bb(pos, ImVec2(pos.x + 26 + 8 + extent.x, pos.y + h));
  const ImGuiID id = window->GetID("##sound toggle");
  ImGui::ItemSize(bb.GetSize(), 0);
  if (!ImGui::ItemAdd(bb, id)) return false;
  bool hovered = false, held = false;
  const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
  if (pressed) {
    value = !value;
    // Lets ImGui report this item as edited this frame, the same way its own widgets do.
    ImGui::MarkItemEdited(id);
  }
  // The style alpha is applied to every colour by hand, so the toggle fades whenever the style
  // alpha is lowered.
  const float alpha = ImGui::GetStyle().Alpha;
  auto faded = [alpha](Rgba col) { return Rgba{col.r, col.g, col.b, static_cast<std::uint8_t>(col.a * alpha)}; };
  // The track is centred in the row: with a 20-point text height it starts 2 points down.
  const ImVec2 t0(pos.x, pos.y + (h - 16) / 2), t1(pos.x + 26, t0.y + 16);
  const float cy = t0.y + 8;
  ImDrawList* list = window->DrawList;
  // On draws a filled pill with the knob at the right end; off draws an outline with a smaller
  // knob at the left.
  if (value) {
    list->AddRectFilled(t0, t1, faded(hovered ? Rgba{0xEA, 0xA4, 0xB4, 255} : Rgba{0xEE, 0xB8, 0xC4, 255}).packed(), 8);
    list->AddCircleFilled(ImVec2(t1.x - 8, cy), 5, faded(Rgba{0x3B, 0x16, 0x1F, 255}).packed());
  } else {
    const Rgba ink = hovered ? (c.dark ? grey(0x44) : grey(0x29)) : (c.dark ? grey(0x6D) : grey(0x50));
    list->AddRect(ImVec2(t0.x + 1, t0.y + 1), ImVec2(t1.x - 1, t1.y - 1), faded(ink).packed(), 7, 0, 2);
    list->AddCircleFilled(ImVec2(t0.x + 8, cy), 4, faded(ink).packed());
  }
  draw_text(list, c.body(), BODY_POINTS, ImVec2(pos.x + 34, pos.y), ImVec2(bb.Max.x + 1, bb.Max.y), faded(c.pal[PAL_TEXT]), text,
            0, 0.5f);
  return pressed;
}

// Per-mille shown as a percentage with one decimal: 37 becomes "3.7%", 1000 becomes "100.0%".
std::string loss_text(std::uint32_t per_mille) { return fmt::format("{}.{}%", per_mille / 10, per_mille % 10); }

// Draws a viewer as a rounded card. The text goes onto channel 1 first, because the card's height
// is only known once the lines are laid out. The background is then added to channel 0 and merged
// underneath it.
void viewer_row(Ctx& c, const ViewerRow& row) {
  ImDrawList* list = c.list();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = avail();
  list->ChannelsSplit(2);
  list->ChannelsSetCurrent(1);
  // A 12-point inset on each side, which is why the lines are 24 points narrower than the card.
  ImGui::SetCursorScreenPos(ImVec2(start.x + 12, start.y + 12));
  ImGui::BeginGroup();
  const std::string address = to_string(row.address);
  const std::string name = displayable_name(row.name);
  // One line height, measured from a sample with both an ascender and a descender, is shared by
  // both lines.
  const float line_h = text_size(c.body(), BODY_POINTS, "Ag").y;
  ImVec2 pos = ImGui::GetCursorScreenPos();
  float x = pos.x;
  auto piece = [&](std::string_view text, Rgba colour) {
    const ImVec2 e = text_size(c.body(), BODY_POINTS, text);
    draw_text(list, c.body(), BODY_POINTS, ImVec2(x, pos.y), ImVec2(x + e.x + 1, pos.y + line_h), colour, text, 0, 0);
    // Each piece moves x on by its width plus an 8-point gap; the pieces are never wrapped.
    x += e.x + 8;
  };
  if (!name.empty()) piece(name, c.pal[PAL_TEXT]);
  // The address is dimmed only when a name comes before it.
  piece(address, c.pal[name.empty() ? PAL_TEXT : PAL_WEAK]);
  if (row.poor_connection) piece(tr(TextId::PoorConnection), c.pal[PAL_WARNING]);
  ImGui::Dummy(ImVec2(width - 24, line_h));
  std::string second;
  if (row.active) {
    // Statistics only once the viewer is active; the round trip is shown in whole milliseconds,
    // truncated, so 1999 µs shows as 1.
    std::vector<std::string> parts = {tr_fmt(TextId::LossValue, loss_text(row.loss_per_mille)),
                                      tr_fmt(TextId::RoundTripMs, row.round_trip_us / 1000),
                                      tr_fmt(TextId::Requests, row.recovery_requests)};
    if (!row.audio) parts.emplace_back(tr(TextId::NoSound));
    // Joined with a middle dot, with no separator before the first part.
    for (std::size_t i = 0; i < parts.size(); ++i) second += (i == 0 ? "" : " · ") + parts[i];
  } else {
    second = std::string(tr(TextId::Joining));
  }
  pos = ImGui::GetCursorScreenPos();
  draw_text(list, c.body(), BODY_POINTS, pos, ImVec2(pos.x + width - 24, pos.y + line_h), c.pal[PAL_WEAK], second, 0, 0);
  ImGui::Dummy(ImVec2(width - 24, line_h));
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + 12;
  list->ChannelsSetCurrent(0);
  list->AddRectFilled(start, ImVec2(start.x + width, bottom), c.pal[PAL_ROW_FILL].packed(), 10);
  list->ChannelsMerge();
  // Moves the cursor back to the card's top and reserves the whole card as one item, so layout
  // continues below the card and not below the inner group.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, bottom - start.y));
}

// Picks the line's text and colour from the audio state's alternative; any alternative not tested
// by name falls through to the no-output-device warning.
void sound_state(Ctx& c, const AudioStatus& audio) {
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, AudioOff>) label(c, tr(TextId::SoundOff), c.pal[PAL_WEAK]);
        else if constexpr (std::is_same_v<S, AudioAll>) label(c, tr(TextId::CapturingAll), c.pal[PAL_WEAK]);
        else if constexpr (std::is_same_v<S, AudioAllExcept>)
          label(c, tr_fmt(TextId::CapturingExcept, displayable_name(s.program)), c.pal[PAL_GOOD]);
        else if constexpr (std::is_same_v<S, AudioNotRunning>)
          label(c, tr_fmt(TextId::ExcludedNotRunning, displayable_name(s.program)), c.pal[PAL_WARNING]);
        else label(c, tr(TextId::NoOutputDevice), c.pal[PAL_WARNING]);
      },
      audio);
}

// Draws the five sections and writes chosen values straight into the working copy; only the
// language choice and copied link text go through result.
void body(Ctx& c, SettingsModel& m, const SettingsShareView& share, SettingsFrameResult& result) {
  Settings& s = m.settings;
  heading(c, TextId::SharingHeading);

  row_label(c, tr(TextId::Monitor));
  // The monitor box lists the indexes 0 to n-1, so a saved index past the list still shows in the
  // closed box, as "Monitor n+1".
  std::vector<std::size_t> monitor_indexes(m.monitors.size());
  for (std::size_t i = 0; i < monitor_indexes.size(); ++i) monitor_indexes[i] = i;
  if (auto i = combo<std::size_t>(c, "##monitor", monitor_closed_label(m.monitors, s.monitor), monitor_indexes,
                                  s.monitor, [&](const std::size_t& k) { return monitor_item_label(m.monitors, k); })) {
    s.monitor = *i;
  }
  // The capture warning is shown only for an index inside the list whose row says it cannot be
  // captured.
  if (s.monitor < m.monitors.size() && !m.monitors[s.monitor].can_capture) {
    ImGui::SameLine(0, 8);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const std::string_view warn = tr(TextId::NotOnNvidia);
    const ImVec2 e = text_size(c.body(), BODY_POINTS, warn);
    draw_text(c.list(), c.body(), BODY_POINTS, pos, ImVec2(pos.x + e.x + 1, pos.y + INTERACTIVE_HEIGHT), c.pal[PAL_ERROR], warn, 0, 0.5f);
    ImGui::Dummy(ImVec2(e.x, INTERACTIVE_HEIGHT));
  }

  row_label(c, tr(TextId::FrameRateCap));
  // The choices include the current cap even when it is not a preset, so a hand-edited file value
  // stays selectable.
  const auto fps = fps_choices(s.fps_cap);
  if (auto i = combo<std::uint32_t>(c, "##fps", fps_text(s.fps_cap), fps, s.fps_cap, [](const std::uint32_t& v) { return fps_text(v); }))
    s.fps_cap = fps[*i];

  row_label(c, tr(TextId::VideoBitrate));
  const auto rates = bitrate_choices(s.bitrate_kbps);
  // Same for the bitrate; automatic (none) comes first.
  if (auto i = combo<std::optional<std::uint32_t>>(c, "##bitrate", bitrate_choice_text(s.bitrate_kbps), rates, s.bitrate_kbps,
                                                   [](const std::optional<std::uint32_t>& v) { return bitrate_choice_text(v); }))
    s.bitrate_kbps = rates[*i];

  row_label(c, tr(TextId::LossProtection));
  const auto fec = fec_choices(s.fec_percent);
  if (auto i = combo<std::uint8_t>(c, "##fec", fec_text(s.fec_percent), fec, s.fec_percent, [](const std::uint8_t& v) { return fec_text(v); }))
    s.fec_percent = fec[*i];
  label(c, tr(TextId::LossProtectionHelp), c.pal[PAL_WEAK]);

  row_label(c, tr(TextId::VideoFormat));
  {
    // The video format is fixed text, not a control.
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    draw_text(c.list(), c.body(), BODY_POINTS, pos, ImVec2(pos.x + avail(), pos.y + INTERACTIVE_HEIGHT), c.pal[PAL_TEXT],
              tr(TextId::VideoFormatValue), 0, 0.5f);
    ImGui::Dummy(ImVec2(avail(), INTERACTIVE_HEIGHT));
  }

  heading(c, TextId::Sound);
  toggle(c, tr(TextId::ShareSound), s.audio);
  // While sound is off the exclude row is disabled, but its text and edited flag are kept.
  ImGui::BeginDisabled(!s.audio);
  row_label(c, tr(TextId::LeaveOutProgram));
  {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // An empty buffer notes the placeholder in the weak colour, matching what the edit shows.
    const bool empty = m.exclude[0] == '\0';
    note_text(empty ? "Discord.exe" : m.exclude.data(), pos, ImVec2(pos.x + EXCLUDE_WIDTH, pos.y + INTERACTIVE_HEIGHT),
              c.pal[empty ? PAL_WEAK : PAL_TEXT]);
    // Any typing sets the flag, and only then does edited_settings replace the saved exclude
    // value.
    if (theme_text_edit("##exclude", "Discord.exe", m.exclude.data(), m.exclude.size(), EXCLUDE_WIDTH))
      m.exclude_edited = true;
  }
  ImGui::EndDisabled();
  label(c, tr(TextId::LeaveOutHelp), c.pal[PAL_WEAK]);
  // The live sound state is shown only while sharing.
  if (share.sharing) sound_state(c, share.audio);

  heading(c, TextId::Viewers);
  // Three cases: not sharing, sharing with no viewers, or one card per viewer.
  if (!share.sharing) label(c, tr(TextId::NotSharing), c.pal[PAL_WEAK]);
  else if (share.viewers.empty()) label(c, tr(TextId::NoOneWatching), c.pal[PAL_WEAK]);
  else
    for (std::size_t i = 0; i < share.viewers.size(); ++i) {
      // Index-based IDs keep each card's items apart.
      ImGui::PushID(static_cast<int>(i));
      viewer_row(c, share.viewers[i]);
      ImGui::PopID();
    }

  heading(c, TextId::Advanced);
  // The help text names the port the share actually uses once it is known.
  label(c, tr_fmt(TextId::DirectLinksHelp, shown_port(share, s.port)), c.pal[PAL_WEAK]);
  const bool any_direct = std::any_of(share.direct_links.begin(), share.direct_links.end(),
                                     [](const Invite& link) { return link.direct.has_value(); });
  if (share.sharing && any_direct) {
    for (std::size_t i = 0; i < share.direct_links.size(); ++i) {
      const Invite& link = share.direct_links[i];
      // Links without a direct address are skipped, but they keep their index, so the IDs stay
      // stable.
      if (!link.direct) continue;
      ImGui::PushID(static_cast<int>(i));
      row_label(c, direct_link_label(link.direct->ip));
      const std::string text = format_direct_link(*link.direct, link.token);
      // Copy hands the link text back through result; the window puts it on the clipboard.
      if (filled_button(c, tr(TextId::Copy), plain_button_fill(c.dark), c.pal[PAL_TEXT])) result.copied = text;
      label(c, text, c.pal[PAL_WEAK]);
      ImGui::PopID();
    }
  } else {
    label(c, tr(TextId::LinksWhileSharing), c.pal[PAL_WEAK]);
  }

  heading(c, TextId::General);
  row_label(c, tr(TextId::Language));
  const std::vector<LanguageChoice> langs = {LanguageChoice::FollowWindows, LanguageChoice::English, LanguageChoice::Chinese};
  auto lang_text = [](const LanguageChoice& l) {
    return std::string(tr(l == LanguageChoice::FollowWindows ? TextId::FollowWindows
                          : l == LanguageChoice::English   ? TextId::English
                                                            : TextId::Chinese));
  };
  if (auto i = combo<LanguageChoice>(c, "##lang", lang_text(s.lang), langs, s.lang, lang_text)) {
    // Only a different language is reported, so picking the current one reloads nothing; s.lang is
    // left for the window to change.
    if (langs[*i] != s.lang) result.language = langs[*i];
  }
}

// Apply and Close only set flags. The status joins the last Apply's outcome with, while sharing, a
// note about when changes apply.
void bottom_bar(Ctx& c, const SettingsModel& m, const SettingsShareView& share, SettingsFrameResult& result) {
  if (filled_button(c, tr(TextId::Apply), c.pal[PAL_ACCENT], c.pal[PAL_ON_ACCENT])) result.apply = true;
  ImGui::SameLine(0, 8);
  if (filled_button(c, tr(TextId::Close), plain_button_fill(c.dark), c.pal[PAL_TEXT])) result.close = true;
  std::string status;
  if (m.status) status = m.status->error ? tr_fmt(TextId::CouldNotSave, *m.status->error) : std::string(tr(TextId::Saved));
  if (share.sharing) {
    if (!status.empty()) status += " ";
    status += tr(TextId::ChangesApplyNext);
  }
  if (status.empty()) return;
  ImGui::SameLine(0, 12);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The width is at least 1, so the text box and the Dummy stay valid when the buttons fill the
  // row.
  const float w = std::max(avail(), 1.0f);
  draw_text(c.list(), c.body(), BODY_POINTS, pos, ImVec2(pos.x + w, pos.y + INTERACTIVE_HEIGHT), c.pal[PAL_WEAK], status, 0, 0.5f);
  ImGui::Dummy(ImVec2(w, INTERACTIVE_HEIGHT));
}

}  // namespace

void set_exclude_text(SettingsModel& model, std::string_view text) {
  // Clearing the whole buffer keeps it NUL-terminated, since at most size-1 bytes are copied after
  // it.
  model.exclude.fill('\0');
  // Cut at a character boundary so the edit never holds half a UTF-8 sequence.
  std::size_t n = std::min(text.size(), model.exclude.size() - 1);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  // Example: a 770-byte text gives n = 765. If text[765] is a continuation byte, n falls back to
  // that sequence's lead byte, so only whole characters are copied.
  std::memcpy(model.exclude.data(), text.data(), n);
}

// Starts from the working copy and replaces audio_exclude only when the buffer was typed into, so
// a file value the buffer had to cut survives an Apply untouched.
Settings edited_settings(const SettingsModel& model) {
  Settings s = model.settings;
  if (model.exclude_edited) s.audio_exclude = exclude_setting(model.exclude.data());
  return s;
}

// A port of 0 counts as not bound. When not sharing, the setting is shown even if direct links are
// still listed.
std::uint16_t shown_port(const SettingsShareView& share, std::uint16_t setting) {
  if (share.sharing) {
    for (const Invite& link : share.direct_links)
      if (link.direct) return link.direct->port;
    if (share.bound_port != 0) return share.bound_port;
  }
  return setting;
}

// Covers the whole display with one fixed, undecorated window. The body child takes everything but
// 48 points at the bottom, which are kept for the bar, and is at least 1 point tall when the
// window is tiny.
SettingsFrameResult settings_contents(UiFrame& frame, SettingsModel& model, const SettingsShareView& share) {
  Ctx c{frame, palette(frame.dark()), frame.dark()};
  SettingsFrameResult result;
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(MARGIN, MARGIN));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, SPACING));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::Begin("settings", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  const float body_height = std::max(ImGui::GetContentRegionAvail().y - 48, 1.0f);
  // Padding is zeroed for the child only, so its rows line up with the outer margin; it is popped
  // right after the child.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("body", ImVec2(0, body_height), false, ImGuiWindowFlags_NoBackground);
  body(c, model, share, result);
  ImGui::EndChild();
  ImGui::PopStyleVar();
  // Pulls the bar up from the full item spacing to an 8-point gap below the child.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, ImGui::GetCursorScreenPos().y + 8 - SPACING));
  bottom_bar(c, model, share, result);
  ImGui::End();
  // Pops the four style vars pushed before Begin.
  ImGui::PopStyleVar(4);
  return result;
}

}  // namespace glw
