/*
 * Builds the viewer pages' widgets on ImGui: coloured wrapped paragraphs, a heading rescaled from
 * the heading font, a single-line field that edits a std::string directly, rounded buttons and a
 * turning spinner. Each widget pushes its style colours, style variables and IDs, then pops the
 * same number before returning, so ImGui's style stacks stay balanced across the page. The spinner
 * requests another frame, so it keeps moving without input.
 */
#include "viewer/page_widgets.hpp"

#include <cmath>
#include <numbers>

#include <imgui.h>

#include "texts/texts.hpp"
#include "ui/widgets.hpp"

namespace glw {
namespace {

// ImGui's resize callback for the text field. When the edited text outgrows the buffer, it resizes
// the string to the new length and points ImGui at the string's storage.
int resize_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<std::size_t>(data->BufTextLen));
    // Resizing can reallocate the string, so ImGui must be given the new address before it writes
    // again.
    data->Buf = text->data();
  }
  return 0;
}

void coloured_paragraph(std::string_view text, const Rgba& colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  // "%.*s" prints exactly text.size() bytes. The view needs no terminator, and a '%' inside the
  // text is not read as a format.
  ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
  ImGui::PopStyleColor();
}

}  // namespace

void page_heading(UiFrame& frame, std::string_view text) {
  ImGui::PushFont(frame.font(TextStyle::Heading));
  // The heading font is baked at 18 points; the pages' headings are 22.
  ImGui::SetWindowFontScale(PAGE_HEADING_POINTS / text_style_metrics(TextStyle::Heading).size_points);
  coloured_paragraph(text, PAGE_STRONG_TEXT);
  ImGui::SetWindowFontScale(1);
  ImGui::PopFont();
}

void paragraph(std::string_view text) { coloured_paragraph(text, PAGE_TEXT); }
void weak_paragraph(std::string_view text) { coloured_paragraph(text, PAGE_WEAK_TEXT); }
void error_paragraph(std::string_view text) { coloured_paragraph(text, PAGE_ERROR_TEXT); }

bool labeled_text_field(const char* id, std::string_view label, std::string& text, const char* hint) {
  // The label is printed from begin and end pointers, so the view needs no terminator.
  ImGui::TextUnformatted(label.data(), label.data() + label.size());
  ImGui::PushID(id);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 6));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, PAGE_WEAK_TEXT.vec4());
  // An empty string gets some capacity first. The size passed to the edit is the capacity plus one
  // for the terminator, and the resize callback takes over once typing goes past it.
  if (text.capacity() == 0) text.reserve(16);
  const bool enter = theme_text_edit("##field", hint, text.data(), text.capacity() + 1, -1,
                                     ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackResize,
                                     resize_string, &text);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  ImGui::PopID();
  return enter;
}

bool page_button(const char* id, std::string_view label, bool primary, float width) {
  const ImVec2 text = ImGui::CalcTextSize(label.data(), label.data() + label.size());
  // A width of zero or less sizes the button to its label plus BUTTON_PADDING_X on each side.
  const float w = width > 0 ? width : text.x + 2 * BUTTON_PADDING_X;
  ImGui::PushID(id);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 16);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  const Rgba fill = primary ? ACCENT_DARK : PAGE_SECONDARY_FILL;
  // The hover and active colour raises each channel by 12, capped at 255. For example, the
  // secondary fill 57 becomes 69.
  const Rgba hover{static_cast<std::uint8_t>(std::min(255, fill.r + 12)), static_cast<std::uint8_t>(std::min(255, fill.g + 12)),
                   static_cast<std::uint8_t>(std::min(255, fill.b + 12)), 255};
  ImGui::PushStyleColor(ImGuiCol_Button, fill.vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hover.vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, hover.vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, (primary ? PAGE_ON_ACCENT : PAGE_TEXT).vec4());
  // The "##b" suffix is hidden by ImGui, so the visible label is unchanged while the ID stays
  // unique within the pushed id.
  const std::string shown = std::string(label) + "##b";
  const bool fired = ImGui::Button(shown.c_str(), ImVec2(w, INTERACTIVE_HEIGHT));
  // These pops match the four colours and two style variables pushed above.
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(2);
  ImGui::PopID();
  return fired;
}

ButtonRow connect_form_buttons() {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Two buttons and one spacing gap fill the available width: 460 points with 8 of spacing gives
  // 226 per button.
  const float width = (ImGui::GetContentRegionAvail().x - spacing) / 2;
  ButtonRow row;
  row.first = page_button("connect", tr(TextId::Connect), true, width);
  ImGui::SameLine();
  row.second = page_button("close", tr(TextId::Close), false, width);
  return row;
}

void spinner(UiFrame& frame, float size) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  // The radius leaves 2 points inside the square for the 2.5-point stroke.
  const float radius = size / 2 - 2;
  const ImVec2 centre(at.x + size / 2, at.y + size / 2);
  // The start angle turns once per second of UI time.
  const float start = static_cast<float>(ImGui::GetTime()) * 2 * std::numbers::pi_v<float>;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The arc is a three-quarter turn (270 degrees) drawn with 24 segments.
  draw->PathArcTo(centre, radius, start, start + 1.5f * std::numbers::pi_v<float>, 24);
  draw->PathStroke(PAGE_TEXT.packed(), 0, 2.5f);
  // Keeps frames coming while the spinner is on screen, so it animates without input.
  frame.request_repaint_after(33'000);
}

void spinner_line(UiFrame& frame, std::string_view heading) {
  // The spinner takes the heading's point size, so both sit at the same height.
  spinner(frame, PAGE_HEADING_POINTS);
  ImGui::SameLine();
  page_heading(frame, heading);
}

}  // namespace glw
