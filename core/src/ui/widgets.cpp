#include "ui/widgets.hpp"

#include <algorithm>

#include <imgui_internal.h>

#include "ui/theme.hpp"

namespace glw {

bool theme_button(const char* label, float width) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID id = window->GetID(label);
  const ImVec2 label_size = ImGui::CalcTextSize(label, nullptr, true);
  const ImVec2 size(width > 0 ? width : label_size.x + 2 * BUTTON_PADDING_X, INTERACTIVE_HEIGHT);
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  ImGui::ItemSize(size, 0);
  if (!ImGui::ItemAdd(bb, id)) return false;

  bool hovered = false;
  bool held = false;
  const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
  // ImGui's look is also "active" for a frame after a keyboard press; the outline follows
  // the pointer only.
  const WidgetState state = widget_state(hovered, held);
  const bool dark = style_is_dark();
  const WidgetLook& look = theme_colors(dark).widget(state);

  ImDrawList* draw = window->DrawList;
  draw->AddRectFilled(bb.Min, bb.Max, look.weak_fill.packed(), WIDGET_ROUNDING);
  theme_outline(draw, bb.Min, bb.Max, state, dark);
  ImGui::PushStyleColor(ImGuiCol_Text, look.foreground.color.vec4());
  ImGui::RenderTextClipped(bb.Min, bb.Max, label, nullptr, &label_size, ImVec2(0.5f, 0.5f), &bb);
  ImGui::PopStyleColor();
  return pressed;
}

void theme_outline(ImDrawList* list, ImVec2 min, ImVec2 max, WidgetState state, bool dark) {
  const Stroke& stroke = theme_colors(dark).widget(state).background;
  if (stroke.width <= 0) return;
  // ImGui centres a 1-point outline on the edge pixels; thicker ones grow inwards so that
  // they do not overlap neighbours.
  const float inset = (stroke.width - 1) / 2;
  list->AddRect(ImVec2(min.x + inset, min.y + inset), ImVec2(max.x - inset, max.y - inset), stroke.color.packed(),
                WIDGET_ROUNDING, 0, stroke.width);
}

void theme_shadow(ImDrawList* list, ImVec2 min, ImVec2 max, float rounding, const Shadow& shadow) {
  if (shadow.blur <= 0 || shadow.color.a == 0) return;
  // The blur as rings of falling cover: each ring adds a step of the colour, so the cover
  // is full under the shape and thins out to nothing at the blur radius.
  constexpr int RINGS = 8;
  const float step = shadow.blur / RINGS;
  const float alpha_step = static_cast<float>(shadow.color.a) / RINGS;
  for (int i = RINGS; i >= 1; --i) {
    const float grow = step * static_cast<float>(i) - shadow.blur / 2;
    const Rgba c{shadow.color.r, shadow.color.g, shadow.color.b, static_cast<std::uint8_t>(alpha_step + 0.5f)};
    list->AddRectFilled(ImVec2(min.x + shadow.dx - grow, min.y + shadow.dy - grow),
                        ImVec2(max.x + shadow.dx + grow, max.y + shadow.dy + grow), c.packed(), rounding + std::max(grow, 0.0f));
  }
}

WidgetState widget_state(bool hovered, bool active) {
  return active ? WidgetState::Active : hovered ? WidgetState::Hovered : WidgetState::Inactive;
}

bool style_is_dark() { return ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x < 0.5f; }

void draw_window_shadows(bool dark) {
  ImGuiContext& g = *GImGui;
  const ThemeColors& theme = theme_colors(dark);
  const ImVec2 display = g.IO.DisplaySize;
  for (ImGuiWindow* w : g.Windows) {
    if (!w->Active || w->Hidden || (w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_NoBackground)) != 0) continue;
    if (w->Size.x <= 0 || w->Size.y <= 0) continue;
    // A window over the whole display is the program window's own surface.
    if (w->Pos.x <= 0 && w->Pos.y <= 0 && w->Pos.x + w->Size.x >= display.x && w->Pos.y + w->Size.y >= display.y) continue;
    const bool popup = (w->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0;
    if (!popup) continue;
    // A popup's shadow goes on the window it opened from (drawn just before it); a window's
    // under every window.
    ImDrawList* under = popup && w->ParentWindow != nullptr ? w->ParentWindow->DrawList : ImGui::GetBackgroundDrawList();
    under->PushClipRectFullScreen();
    theme_shadow(under, w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y), w->WindowRounding,
                 popup ? theme.popup_shadow : theme.window_shadow);
    under->PopClipRect();
  }
}

}  // namespace glw
