#include "ui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <imgui_internal.h>

#include "ui/theme.hpp"

namespace glw {

bool theme_text_edit(const char* id, const char* hint, char* buffer, std::size_t size, float width,
                     ImGuiInputTextFlags flags, ImGuiInputTextCallback callback, void* user) {
  ImGui::SetNextItemWidth(width == 0 ? TEXT_EDIT_WIDTH : width);
  // The selection's tint and its text are the style's (ImGui draws selected and unselected text
  // in one colour: the theme's text colour is its selected-text colour). ImGui's own outline
  // has one colour for every state.
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  const bool changed = ImGui::InputTextWithHint(id, hint, buffer, size, flags, callback, user);
  ImGui::PopStyleVar();
  theme_outline(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                widget_state(ImGui::IsItemHovered(), ImGui::IsItemActive()), style_is_dark());
  return changed;
}

bool begin_theme_combo(const char* id, std::string_view preview, float width) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImGuiID gid = window->GetID(id);
  const float height = ImGui::GetFrameHeight();
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + width, pos.y + height));
  ImGui::ItemSize(bb, style.FramePadding.y);
  if (!ImGui::ItemAdd(bb, gid)) return false;

  bool hovered = false, held = false;
  const bool pressed = ImGui::ButtonBehavior(bb, gid, &hovered, &held);
  const ImGuiID popup_id = ImHashStr("##ComboPopup", 0, gid);
  bool open = ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None);
  if (pressed && !open) {
    ImGui::OpenPopupEx(popup_id, ImGuiPopupFlags_None);
    open = true;
  }

  // One fill for the whole box, the arrow's end too: an open box is an active one.
  const bool dark = style_is_dark();
  const WidgetState state = widget_state(hovered, held || open);
  ImDrawList* draw = window->DrawList;
  ImGui::RenderNavHighlight(bb, gid);
  draw->AddRectFilled(bb.Min, bb.Max, ImGui::GetColorU32(theme_colors(dark).widget(state).weak_fill.vec4()),
                      style.FrameRounding);
  const float text_end = std::max(bb.Min.x, bb.Max.x - height);
  ImGui::RenderArrow(draw, ImVec2(text_end + style.FramePadding.y, bb.Min.y + style.FramePadding.y),
                     ImGui::GetColorU32(ImGuiCol_Text), ImGuiDir_Down, 1.0f);
  theme_outline(draw, bb.Min, bb.Max, state, dark);
  ImGui::RenderTextClipped(ImVec2(bb.Min.x + style.FramePadding.x, bb.Min.y + style.FramePadding.y),
                           ImVec2(text_end, bb.Max.y), preview.data(), preview.data() + preview.size(), nullptr);
  if (!open) return false;

  // ImGui's list takes the frame padding across, to line its items up with the box's text;
  // the theme's lists have the menu margin on every side.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(MENU_MARGIN, style.FramePadding.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(MENU_MARGIN, MENU_MARGIN));
  const bool shown_list = ImGui::BeginComboPopup(popup_id, bb, ImGuiComboFlags_None);
  ImGui::PopStyleVar(2);
  return shown_list;
}

void theme_tooltip(std::string_view text) {
  // ImGui's tooltips take the window margin; the theme's popups the menu margin.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(MENU_MARGIN, MENU_MARGIN));
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
  ImGui::PopStyleVar();
}

void theme_outline(ImDrawList* list, ImVec2 min, ImVec2 max, WidgetState state, bool dark) {
  const Stroke& stroke = theme_colors(dark).widget(state).background;
  if (stroke.width <= 0) return;
  // ImGui centres a 1-point outline on the edge pixels; thicker ones grow inwards so that
  // they do not overlap neighbours.
  const float inset = (stroke.width - 1) / 2;
  // GetColorU32 applies the GUI's opacity, as a disabled row is dimmed.
  list->AddRect(ImVec2(min.x + inset, min.y + inset), ImVec2(max.x - inset, max.y - inset),
                ImGui::GetColorU32(stroke.color.vec4()), WIDGET_ROUNDING, 0, stroke.width);
}

std::uint8_t shadow_ring_alpha(std::uint8_t alpha, int rings) {
  if (rings <= 0) return 0;
  // Blending n rings of cover c leaves 1 - (1 - c)^n uncovered; solve for the full alpha.
  const double clear = std::pow(1.0 - alpha / 255.0, 1.0 / rings);
  return static_cast<std::uint8_t>(std::lround((1.0 - clear) * 255.0));
}

void theme_shadow(ImDrawList* list, ImVec2 min, ImVec2 max, float rounding, const Shadow& shadow) {
  if (shadow.blur <= 0 || shadow.color.a == 0) return;
  // The blur as rings of falling cover: each ring adds a step of the colour, so the cover
  // is the shadow's alpha under the shape and thins out to nothing at the blur radius.
  constexpr int RINGS = 8;
  const float step = shadow.blur / RINGS;
  const std::uint8_t ring_alpha = shadow_ring_alpha(shadow.color.a, RINGS);
  for (int i = RINGS; i >= 1; --i) {
    const float grow = step * static_cast<float>(i) - shadow.blur / 2;
    const Rgba c{shadow.color.r, shadow.color.g, shadow.color.b, ring_alpha};
    list->AddRectFilled(ImVec2(min.x + shadow.dx - grow, min.y + shadow.dy - grow),
                        ImVec2(max.x + shadow.dx + grow, max.y + shadow.dy + grow), c.packed(), rounding + std::max(grow, 0.0f));
  }
}

WidgetState widget_state(bool hovered, bool active) {
  return active ? WidgetState::Active : hovered ? WidgetState::Hovered : WidgetState::Inactive;
}

bool style_is_dark() { return ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x < 0.5f; }

namespace {

// The key of a window's own storage under which it notes the frame it was marked a panel in.
const ImGuiID PANEL_FRAME_KEY = ImHashStr("glw panel frame");

// The draw list ImGui draws last for a window: that of its last visible child, else its own.
ImDrawList* last_drawn_list(ImGuiWindow* window) {
  for (int i = window->DC.ChildWindows.Size - 1; i >= 0; --i) {
    ImGuiWindow* child = window->DC.ChildWindows[i];
    if (child->Active && !child->Hidden) return last_drawn_list(child);
  }
  return window->DrawList;
}

bool casts_shadow(const ImGuiWindow* w, ImVec2 display) {
  if ((w->Flags & ImGuiWindowFlags_NoBackground) != 0 || w->Size.x <= 0 || w->Size.y <= 0) return false;
  if (w->StateStorage.GetInt(PANEL_FRAME_KEY, -1) == ImGui::GetFrameCount()) return false;
  // A window over the whole display is the program window's own surface.
  return !(w->Pos.x <= 0 && w->Pos.y <= 0 && w->Pos.x + w->Size.x >= display.x && w->Pos.y + w->Size.y >= display.y);
}

}  // namespace

void cast_no_shadow() { ImGui::GetCurrentWindow()->StateStorage.SetInt(PANEL_FRAME_KEY, ImGui::GetFrameCount()); }

void draw_window_shadows(bool dark) {
  ImGuiContext& g = *GImGui;
  const ThemeColors& theme = theme_colors(dark);
  // The top-level windows in the order ImGui draws them (tooltips after all others); each
  // shadow goes at the end of what is drawn just before its window, so it lies right under it.
  std::vector<ImGuiWindow*> order;
  for (const bool tooltips : {false, true}) {
    for (ImGuiWindow* w : g.Windows) {
      // ImGui's implicit "Debug" window is still active here; it hides itself at render time.
      if (!w->Active || w->Hidden || w->IsFallbackWindow || (w->Flags & ImGuiWindowFlags_ChildWindow) != 0) continue;
      if (((w->Flags & ImGuiWindowFlags_Tooltip) != 0) == tooltips) order.push_back(w);
    }
  }
  ImDrawList* below = ImGui::GetBackgroundDrawList();
  for (ImGuiWindow* w : order) {
    if (casts_shadow(w, g.IO.DisplaySize)) {
      const bool popup = (w->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0;
      below->PushClipRectFullScreen();
      theme_shadow(below, w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y), w->WindowRounding,
                   popup ? theme.popup_shadow : theme.window_shadow);
      below->PopClipRect();
    }
    below = last_drawn_list(w);
  }
}

}  // namespace glw
