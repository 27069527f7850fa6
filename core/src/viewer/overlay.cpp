/*
 * Draws the viewer's overlay with Dear ImGui each frame: a statistics panel at the top left, a
 * notice line at the top centre and a control bar at the bottom right, each shown only when the
 * model asks for it. The bar's buttons collect clicks into OverlayClicks. The volume slider slides
 * open near the mute button, and its area, drag state and openness live in ImGui state storage
 * between frames. show_overlay returns the volume and the chosen action; overlay_frame_closure
 * wraps it for the UI loop, writing into an output the caller owns.
 */
#include "viewer/overlay.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "texts/texts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"
#include "viewer/overlay_icons.hpp"

namespace glw {
namespace {

constexpr Rgba TEXT{219, 219, 219, 255};
constexpr Rgba WARNING_TEXT{224, 100, 0, 255};
constexpr Rgba HOVER_FILL{57, 57, 57, 255};
constexpr Rgba PRESSED_FILL{68, 68, 68, 255};
constexpr Rgba TRACK{109, 109, 109, 255};
constexpr Rgba PANEL_FILL{31, 31, 31, 235};
// Distance in points between each panel and the viewport edge it is anchored to.
constexpr float EDGE_OFFSET = 24;
constexpr float BUTTON_SIDE = 32;
constexpr float SLIDER_LENGTH = 96;
// Time for the volume slider to go from fully closed to fully open, or back.
constexpr float SLIDER_OPEN_SECONDS = 0.15f;

// Panels are fixed, unfocused and sized by their contents, and leave nothing in the saved
// settings.
constexpr ImGuiWindowFlags PANEL_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                         ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove;

// A panel anchored at `pivot` of the viewport with `offset`; call end_panel after its contents.
void begin_panel(const char* id, ImVec2 pivot, ImVec2 offset, float margin) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The pivot is also the window's own anchor point: pivot (1, 1) with offset (-24, -24) puts the
  // window's bottom-right corner 24 points in from the viewport's bottom-right corner.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * pivot.x + offset.x, vp->Pos.y + vp->Size.y * pivot.y + offset.y),
                          ImGuiCond_Always, pivot);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margin, margin));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, PANEL_FILL.vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, TEXT.vec4());
  ImGui::Begin(id, nullptr, PANEL_FLAGS);
  cast_no_shadow();
}

void end_panel() {
  ImGui::End();
  // These pop counts must match the two colours and two style variables pushed in begin_panel.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(2);
}

void label(const std::string& text) { ImGui::TextUnformatted(text.c_str()); }

void draw_stats_panel(const OverlayStats& s) {
  // Tightens only the vertical gap between the statistics lines, keeping the theme's horizontal
  // spacing.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4));
  label(tr_fmt(TextId::PictureSize, s.width, s.height));
  label(tr_fmt(TextId::FpsReceivedShown, s.received_fps, s.shown_fps));
  label(tr_fmt(TextId::MbpsReceivedHost, thousandths_one_decimal(s.received_kbps), thousandths_one_decimal(s.host_kbps)));
  label(tr_fmt(TextId::LossProtectionStat, per_mille_percent(s.loss_per_mille), s.fec_percent));
  label(tr_fmt(TextId::RoundTrip, thousandths_one_decimal(s.round_trip_us)));
  label(tr_fmt(TextId::DecodeTimes, thousandths_one_decimal(s.decode_p50_us), thousandths_one_decimal(s.decode_p99_us)));
  label(tr_fmt(TextId::ReassemblyTime, thousandths_one_decimal(s.reassembly_us)));
  label(tr_fmt(TextId::ShownBy, tr(composition_text(s.composition_mode))));
  ImGui::PopStyleVar();
}

void draw_notice_line(UiFrame& frame, TextId notice) {
  // While recovering, a spinner one text line square is drawn before the text.
  if (notice == TextId::Recovering) {
    const float size = ImGui::GetTextLineHeight();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(size, size));
    // GetTime is in seconds, so the start angle turns once per second.
    const float start = static_cast<float>(ImGui::GetTime()) * 2 * std::numbers::pi_v<float>;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The arc covers three quarters of a circle, with 1.5 points of inset so the 2-point stroke
    // stays inside the square.
    draw->PathArcTo(ImVec2(at.x + size / 2, at.y + size / 2), size / 2 - 1.5f, start,
                    start + 1.5f * std::numbers::pi_v<float>, 20);
    draw->PathStroke(TEXT.packed(), 0, 2);
    // Keeps frames coming about every 33 ms so the spinner moves even without input.
    frame.request_repaint_after(33'000);
    ImGui::SameLine();
  }
  // Only the host-not-responding notice is drawn in the warning colour.
  const Rgba colour = notice == TextId::HostNotResponding ? WARNING_TEXT : TEXT;
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  const auto text = tr(notice);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

// A 32-point icon button: the hover or pressed fill under the pointer, the icon box around
// its centre. Returns whether it was clicked and the icon box.
struct IconButton {
  bool clicked = false;
  bool hovered = false;
  ImRect box;
  ImRect rect;
};

// The invisible button claims the 32 by 32 square for input; everything visible is drawn by hand
// on the window's draw list.
IconButton icon_button(const char* id, std::string_view tooltip) {
  IconButton b;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  b.clicked = ImGui::InvisibleButton(id, ImVec2(BUTTON_SIDE, BUTTON_SIDE));
  b.hovered = ImGui::IsItemHovered();
  const bool focused = ImGui::IsItemFocused();
  b.rect = ImRect(at, ImVec2(at.x + BUTTON_SIDE, at.y + BUTTON_SIDE));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The fill is drawn for keyboard focus too, and is darker while the button is held.
  if (b.hovered || focused) {
    draw->AddRectFilled(b.rect.Min, b.rect.Max, (ImGui::IsItemActive() ? PRESSED_FILL : HOVER_FILL).packed(), 8);
  }
  const ImVec2 c = b.rect.GetCenter();
  constexpr float HALF = 8.96f;
  b.box = ImRect(ImVec2(c.x - HALF, c.y - HALF), ImVec2(c.x + HALF, c.y + HALF));
  if (b.hovered) theme_tooltip(tooltip);
  return b;
}

struct SliderMemory {
  ImRect area;
  bool dragging = false;
  float openness = 0;
};

// The area is kept as four floats under keys derived from the volume ID. ImGui storage returns 0
// or false for keys not yet set, so on the first frame the area is empty and the slider starts
// closed.
SliderMemory load_overlay_state(ImGuiID id) {
  ImGuiStorage* s = ImGui::GetStateStorage();
  SliderMemory m;
  m.area = ImRect(s->GetFloat(id + 1), s->GetFloat(id + 2), s->GetFloat(id + 3), s->GetFloat(id + 4));
  m.dragging = s->GetBool(ImGui::GetID("volume dragging"));
  m.openness = s->GetFloat(ImGui::GetID("volume out"));
  return m;
}

void store_overlay_state(ImGuiID id, const SliderMemory& m) {
  ImGuiStorage* s = ImGui::GetStateStorage();
  s->SetFloat(id + 1, m.area.Min.x);
  s->SetFloat(id + 2, m.area.Min.y);
  s->SetFloat(id + 3, m.area.Max.x);
  s->SetFloat(id + 4, m.area.Max.y);
  s->SetBool(ImGui::GetID("volume dragging"), m.dragging);
  s->SetFloat(ImGui::GetID("volume out"), m.openness);
}

void draw_control_bar(UiFrame& frame, const OverlayModel& model, OverlayOutput& out) {
  OverlayClicks clicks;
  const IconButton leave = icon_button("leave", tr(TextId::Leave));
  leave_icon(leave.box.Min, leave.box.Max, TEXT.packed());
  clicks.leave = leave.clicked;
  ImGui::SameLine();
  const IconButton stats = icon_button("stats", tr(TextId::StatisticsToggle));
  stats_icon(stats.box.Min, stats.box.Max, TEXT.packed());
  clicks.stats = stats.clicked;
  ImGui::SameLine();

  // The volume slider opens while the pointer is near the mute button and slider, or drags.
  const ImGuiID volume_id = ImGui::GetID("volume");
  SliderMemory memory = load_overlay_state(volume_id);
  // The hover zone is the last frame's mute button and slider, grown by 8 points and clipped to
  // the bar's window.
  ImRect near = memory.area;
  near.Expand(8);
  near.ClipWith(ImGui::GetCurrentWindow()->ClipRect);
  const bool want_open = memory.dragging || near.Contains(ImGui::GetIO().MousePos);
  // DeltaTime / 0.15 s: at 60 frames a second each frame moves openness by about 0.11, so fully
  // opening takes about nine frames.
  const float step = ImGui::GetIO().DeltaTime / SLIDER_OPEN_SECONDS;
  const float was = memory.openness;
  memory.openness = std::clamp(memory.openness + (want_open ? step : -step), 0.0f, 1.0f);
  // The bar takes its size from the frame before: after the last step it needs one frame more.
  if (memory.openness != was) frame.request_repaint_after(16'000);
  const float t = memory.openness;
  std::uint8_t volume = model.volume;
  ImRect slider_rect;
  bool dragging = false;
  if (t > 0) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The slider's width grows with openness, which also pushes the mute button to the right.
    const ImVec2 size(SLIDER_LENGTH * t, BUTTON_SIDE);
    ImGui::InvisibleButton("volume slider", size);
    slider_rect = ImRect(at, ImVec2(at.x + size.x, at.y + size.y));
    dragging = ImGui::IsItemActive();
    const bool hovered = ImGui::IsItemHovered();
    // Leaves 6 points at each end so the knob, of radius 6 or 7, stays within the slider.
    const float length = std::max(SLIDER_LENGTH * t - 12, 0.0f);
    const float left = at.x + (size.x - length) / 2;
    const float mid = at.y + size.y / 2;
    bool changed = false;
    if (dragging && length > 0) {
      // Maps the pointer across the track to 0..100: a pointer at the track's midpoint gives 0.5,
      // so volume 50.
      const float f = std::clamp((ImGui::GetIO().MousePos.x - left) / length, 0.0f, 1.0f);
      const auto v = static_cast<std::uint8_t>(std::lround(f * 100));
      changed = v != volume;
      volume = v;
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The volume's own track: 4 points high (thicker than the theme's slider rail), so that it
    // reads over any picture.
    constexpr float HALF_TRACK = 2;
    draw->AddRectFilled(ImVec2(left, mid - HALF_TRACK), ImVec2(left + length, mid + HALF_TRACK), TRACK.packed(), HALF_TRACK);
    const float filled = length * static_cast<float>(volume) / 100;
    draw->AddRectFilled(ImVec2(left, mid - HALF_TRACK), ImVec2(left + filled, mid + HALF_TRACK), ACCENT_DARK.packed(),
                        HALF_TRACK);
    Rgba knob = TEXT;
    // The knob fades in with the slider: t = 0.5 gives alpha lround(127.5) = 128.
    if (t < 1) knob.a = static_cast<std::uint8_t>(std::lround(255 * t));
    draw->AddCircleFilled(ImVec2(left + filled, mid), hovered || dragging ? 7.0f : 6.0f, knob.packed(), 16);
    if (hovered || dragging) theme_tooltip(tr_fmt(TextId::VolumePercent, volume));
    // memory.dragging still holds the last frame's state here, so this is true on the frame the
    // drag is released.
    const bool drag_ended = memory.dragging && !dragging;
    // Sent on each change while dragging with the flag false, and once more with the flag true
    // when the drag ends.
    if (changed || drag_ended) clicks.volume = OverlaySetVolume{volume, !dragging};
    ImGui::SameLine();
  }
  // Stored even when the slider is closed, so a closed slider never counts as dragging.
  memory.dragging = dragging;

  const IconButton mute = icon_button("mute", tr(model.muted ? TextId::Unmute : TextId::Mute));
  // No waves when muted or at zero, one wave up to 50, two above.
  const int waves = model.muted || volume == 0 ? -1 : volume <= 50 ? 1 : 2;
  speaker_icon(mute.box.Min, mute.box.Max, TEXT.packed(), waves);
  clicks.mute = mute.clicked;
  // Recorded for the next frame's hover test, which decides whether the slider opens.
  memory.area = mute.rect;
  if (t > 0) memory.area.Add(slider_rect);
  store_overlay_state(volume_id, memory);
  ImGui::SameLine();

  const IconButton full = icon_button("full screen", tr(model.full_screen ? TextId::ExitFullScreen : TextId::FullScreen));
  fullscreen_icon(full.box.Min, full.box.Max, TEXT.packed(), model.full_screen);
  clicks.full_screen = full.clicked;

  out.volume = volume;
  out.action = choose_overlay_action(clicks);
}

}  // namespace

OverlayOutput show_overlay(UiFrame& frame, const OverlayModel& model) {
  OverlayOutput out;
  // Starts from the model's volume, so a hidden bar reports the volume unchanged.
  out.volume = model.volume;
  if (model.stats) {
    begin_panel("stats", ImVec2(0, 0), ImVec2(EDGE_OFFSET, EDGE_OFFSET), 16);
    draw_stats_panel(*model.stats);
    end_panel();
  }
  if (model.notice) {
    begin_panel("notice", ImVec2(0.5f, 0), ImVec2(0, EDGE_OFFSET), 16);
    draw_notice_line(frame, *model.notice);
    end_panel();
  }
  if (model.bar_visible) {
    begin_panel("bar", ImVec2(1, 1), ImVec2(-EDGE_OFFSET, -EDGE_OFFSET), 8);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, ImGui::GetStyle().ItemSpacing.y));
    draw_control_bar(frame, model, out);
    ImGui::PopStyleVar();
    // Read before end_panel, because after End the current window is no longer the bar.
    const ImGuiWindow* bar = ImGui::GetCurrentWindow();
    out.pointer_over_bar = bar->Rect().Contains(ImGui::GetIO().MousePos);
    end_panel();
  }
  return out;
}

UiContents overlay_frame_closure(const OverlayModel& model, OverlayOutput& output) {
  // Both are captured by reference, so the model and the output must outlive every call of the
  // closure.
  return [&model, &output](UiFrame& frame) { output = show_overlay(frame, model); };
}

}  // namespace glw
