/*
 * Draws the tray panel's contents with ImGui for one frame and turns that frame's clicks into a
 * single PanelAction. tray_popup_contents fills the whole display with one undecorated, unpadded
 * window and stacks rows from top to bottom. Each row helper reserves its height through ImGui's
 * layout cursor, then paints straight onto the window's draw list at the reserved position. The
 * chart, status and viewers rows appear only while sharing and read the TrayStatus history through
 * chart_lines and status_line. Entries report their clicks into PanelClicks, which panel_action
 * ranks after the window has ended.
 */
#include "tray/tray_panel_contents.hpp"

#include <cmath>

#include <imgui_internal.h>

#include "texts/texts.hpp"
#include "tray/text_draw.hpp"

namespace glw {
namespace {

// Point size of all entry and row text, passed to both draw_text and text_size so that measuring
// and drawing agree.
constexpr float ENTRY_TEXT_POINTS = 14;

// Reserves a full-width row of the given height and returns its top-left corner; because
// tray_popup_contents pushes zero item spacing, rows sit flush one below the next.
ImVec2 take_row(float height) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 pos = window->DC.CursorPos;
  ImGui::ItemSize(ImVec2(ImGui::GetContentRegionAvail().x, height), 0);
  return pos;
}

bool menu_entry(UiFrame& frame, std::string_view text, bool enabled, const Palette& palette) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + width, pos.y + PANEL_ENTRY_HEIGHT));
  // The entry's ID is hashed from its text, so entries in this window need distinct texts to keep
  // distinct IDs.
  const ImGuiID id = window->GetID(text.data(), text.data() + text.size());
  ImGui::ItemSize(bb.GetSize(), 0);
  bool clicked = false, hovered = false, held = false;
  // A disabled entry is added with ID 0, so ImGui cannot hover, focus or navigate to it and its
  // button behaviour never runs; it still takes its row.
  if (ImGui::ItemAdd(bb, enabled ? id : 0) && enabled) {
    clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
  }
  // The highlight is inset 6 points from each side and 2 from top and bottom, and the text is laid
  // out in the same inset box.
  const ImVec2 inner_min(bb.Min.x + 6, bb.Min.y + 2), inner_max(bb.Max.x - 6, bb.Max.y - 2);
  // ImGui gives a new window's first item the focus without showing it; only a shown focus counts.
  const bool focused = enabled && ImGui::GetFocusID() == id && !GImGui->NavDisableHighlight;
  if (enabled && (hovered || focused)) {
    // The pressed colour while the mouse is held on the entry, otherwise the highlight colour,
    // with a corner radius of 8.
    window->DrawList->AddRectFilled(inner_min, inner_max, palette[held ? PAL_ENTRY_PRESSED : PAL_ENTRY_HIGHLIGHT].packed(), 8);
  }
  draw_text(window->DrawList, frame.font(TextStyle::Body), ENTRY_TEXT_POINTS, inner_min, inner_max,
            palette[enabled ? PAL_TEXT : PAL_DISABLED], text);
  return clicked;
}

void menu_separator(Rgba colour) {
  const ImVec2 pos = take_row(PANEL_SEPARATOR_HEIGHT);
  const float width = ImGui::GetContentRegionAvail().x;
  const float y = pos.y + PANEL_SEPARATOR_HEIGHT / 2;
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(pos.x + 14, y - 0.5f), ImVec2(pos.x + width - 14, y + 0.5f), colour.packed());
}

// Turns one run of chart points into an ImGui polyline 1.5 points wide; an empty run draws
// nothing.
void polyline(ImDrawList* list, const std::vector<ChartPoint>& points, Rgba colour) {
  if (points.size() < 2) {
    // A lone sample still shows as a dot of the line's width.
    if (points.size() == 1) list->AddCircleFilled(ImVec2(points[0].x, points[0].y), 0.75f, colour.packed());
    return;
  }
  std::vector<ImVec2> v;
  v.reserve(points.size());
  for (const ChartPoint& p : points) v.emplace_back(p.x, p.y);
  list->AddPolyline(v.data(), static_cast<int>(v.size()), colour.packed(), ImDrawFlags_None, 1.5f);
}

// The plot box is inset 18 points left and right and 8 top and bottom. A baseline is drawn at its
// bottom, then every round-trip run in the weak colour, with the bitrate line drawn over them.
void chart(const TrayStatus& status, const Palette& palette) {
  const ImVec2 pos = take_row(PANEL_CHART_HEIGHT);
  const float width = ImGui::GetContentRegionAvail().x;
  const float left = pos.x + 18, right = pos.x + width - 18, top = pos.y + 8, bottom = pos.y + PANEL_CHART_HEIGHT - 8;
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(ImVec2(left, bottom - 0.5f), ImVec2(right, bottom + 0.5f), palette[PAL_SEPARATOR].packed());
  const ChartLines lines = chart_lines(status.history, left, top, right, bottom);
  for (const auto& run : lines.round_trip) polyline(list, run, palette[PAL_WEAK]);
  polyline(list, lines.bitrate, palette[PAL_BITRATE]);
}

// Centres five pieces on one line: bitrate, a dot, round trip, a dot, and loss. All pieces are
// measured first, drawing starts at half the spare width floored to a whole point, and each piece
// is drawn at the running x in its own colour. For example, pieces totalling 180 points in a
// 260-point row start at x + 40.
void status_row(UiFrame& frame, const TrayStatus& status, const Palette& palette) {
  const ImVec2 pos = take_row(PANEL_LINE_HEIGHT);
  const float width = ImGui::GetContentRegionAvail().x;
  const StatusLine line = status_line(status.history);
  const std::string dot = " · ";
  const ColouredText parts[] = {line.bitrate, {dot, PAL_WEAK}, line.round_trip, {dot, PAL_WEAK}, line.loss};
  ImFont* font = frame.font(TextStyle::Body);
  float total = 0;
  for (const auto& p : parts) total += text_size(font, ENTRY_TEXT_POINTS, p.text).x;
  float x = std::floor(pos.x + (width - total) / 2);
  for (const auto& p : parts) {
    const float w = text_size(font, ENTRY_TEXT_POINTS, p.text).x;
    // Each piece's box is one point wider than its measured text.
    draw_text(ImGui::GetWindowDrawList(), font, ENTRY_TEXT_POINTS, ImVec2(x, pos.y), ImVec2(x + w + 1, pos.y + PANEL_LINE_HEIGHT),
              palette[p.colour], p.text, 0, 0.5f);
    x += w;
  }
}

// Draws the viewers line across the full row width in the text colour.
void viewers_row(UiFrame& frame, const TrayStatus& status, const Palette& palette) {
  const ImVec2 pos = take_row(PANEL_LINE_HEIGHT);
  const float width = ImGui::GetContentRegionAvail().x;
  draw_text(ImGui::GetWindowDrawList(), frame.font(TextStyle::Body), ENTRY_TEXT_POINTS, pos,
            ImVec2(pos.x + width, pos.y + PANEL_LINE_HEIGHT), palette[PAL_TEXT], tr_fmt(TextId::WatchingOf, status.watching, 8));
}

}  // namespace

// Lays out one frame inside an ImGui frame. The window is pinned at the origin at display size, so
// it covers the whole popup surface.
PanelAction tray_popup_contents(UiFrame& frame, const TrayStatus& status, const Palette& palette) {
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  // The four style pushes are popped together after End, so any push added or early return placed
  // in between must keep that count.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  // NoBackground leaves the surface's own clear colour showing behind the rows, and
  // NoScrollWithMouse keeps the wheel from moving the rows.
  ImGui::Begin("tray panel", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollWithMouse);
  PanelClicks clicks;
  // Empty space above the first entry.
  take_row(PANEL_TOP_SPACE);
  // While stopping, the first entry reads Stopping and is disabled; otherwise it offers to start
  // or stop sharing.
  const TextId first = status.stopping ? TextId::Stopping : status.sharing ? TextId::StopSharing : TextId::StartSharing;
  clicks.first = menu_entry(frame, tr(first), !status.stopping, palette);
  // Copy is enabled only while sharing and not stopping, and only once the invite link is ready.
  clicks.copy = menu_entry(frame, tr(TextId::CopyInviteLink), status.sharing && !status.stopping && status.link_ready, palette);
  menu_separator(palette[PAL_SEPARATOR]);
  if (status.sharing) {
    chart(status, palette);
    status_row(frame, status, palette);
    viewers_row(frame, status, palette);
    menu_separator(palette[PAL_SEPARATOR]);
  }
  clicks.settings = menu_entry(frame, tr(TextId::MenuSettings), true, palette);
  menu_separator(palette[PAL_SEPARATOR]);
  clicks.quit = menu_entry(frame, tr(TextId::Quit), true, palette);
  ImGui::End();
  ImGui::PopStyleVar(4);
  // Clicks are collected for the whole frame first and then ranked by panel_action, so only one
  // action results even when two entries report a click.
  return panel_action(clicks, status);
}

}  // namespace glw
