#include "ui/widgets.hpp"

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
  const WidgetState state = held ? WidgetState::Active : hovered ? WidgetState::Hovered : WidgetState::Inactive;
  const bool dark = ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x < 0.5f;
  const WidgetLook& look = theme_colors(dark).widget(state);

  ImDrawList* draw = window->DrawList;
  draw->AddRectFilled(bb.Min, bb.Max, look.weak_fill.packed(), WIDGET_ROUNDING);
  // ImGui centres a 1-point outline on the edge pixels; thicker ones grow inwards so that
  // they do not overlap neighbours.
  const float inset = (look.background.width - 1) / 2;
  draw->AddRect(ImVec2(bb.Min.x + inset, bb.Min.y + inset), ImVec2(bb.Max.x - inset, bb.Max.y - inset),
                look.background.color.packed(), WIDGET_ROUNDING, 0, look.background.width);
  ImGui::PushStyleColor(ImGuiCol_Text, look.foreground.color.vec4());
  ImGui::RenderTextClipped(bb.Min, bb.Max, label, nullptr, &label_size, ImVec2(0.5f, 0.5f), &bb);
  ImGui::PopStyleColor();
  return pressed;
}

}  // namespace glw
