/*
 * Draws text into an ImGui draw list and, while a TextRecorder exists, also appends each drawn
 * text with its rectangle and colour to that recorder. The file-local pointer links the two:
 * constructing a recorder installs it, and destroying one clears it.
 */
#include "tray/text_draw.hpp"

#include <cmath>

namespace glw {
namespace {

// Null means drawing records nothing. Any recorder's destructor resets it to null, which is why
// only one recorder may exist at a time.
TextRecorder* RECORDER = nullptr;

}  // namespace

TextRecorder::TextRecorder() { RECORDER = this; }
TextRecorder::~TextRecorder() { RECORDER = nullptr; }

const DrawnText* TextRecorder::find(std::string_view text) const {
  for (const DrawnText& t : texts)
    if (t.text == text) return &t;
  return nullptr;
}

// A max width of 1e9 and a wrap width of 0 measure the text unwrapped, breaking only at explicit
// newlines.
ImVec2 text_size(ImFont* font, float size, std::string_view text) {
  if (font == nullptr) font = ImGui::GetFont();
  return font->CalcTextSizeA(size, 1e9f, 0, text.data(), text.data() + text.size());
}

ImVec2 draw_text(ImDrawList* list, ImFont* font, float size, ImVec2 min, ImVec2 max, Rgba colour, std::string_view text,
                 float align_x, float align_y) {
  if (font == nullptr) font = ImGui::GetFont();
  // Worked example: a 100-point-wide box with 40-point-wide text and align_x 0.5 places the text
  // at min.x + 30, floored to a whole point.
  const ImVec2 extent = text_size(font, size, text);
  // Whole points keep glyphs on the pixel grid at 96 dpi.
  const ImVec2 pos(std::floor(min.x + (max.x - min.x - extent.x) * align_x), std::floor(min.y + (max.y - min.y - extent.y) * align_y));
  const ImVec4 clip(min.x, min.y, max.x, max.y);
  list->AddText(font, size, pos, colour.packed(), text.data(), text.data() + text.size(), 0, &clip);
  if (RECORDER != nullptr) {
    // The recorded rectangle comes from pos and extent, not from the clip rectangle, so it can
    // extend past [min, max].
    RECORDER->texts.push_back({std::string(text), pos.x, pos.y, pos.x + extent.x, pos.y + extent.y, colour});
  }
  return extent;
}

void note_text(std::string_view text, ImVec2 min, ImVec2 max, Rgba colour) {
  if (RECORDER != nullptr) RECORDER->texts.push_back({std::string(text), min.x, min.y, max.x, max.y, colour});
}

float draw_wrapped_text(ImDrawList* list, ImFont* font, float size, ImVec2 pos, float width, Rgba colour, std::string_view text) {
  if (font == nullptr) font = ImGui::GetFont();
  // Measuring with the same wrap width that AddText uses makes the returned and recorded height
  // match what is drawn.
  const ImVec2 extent = font->CalcTextSizeA(size, 1e9f, width, text.data(), text.data() + text.size());
  list->AddText(font, size, pos, colour.packed(), text.data(), text.data() + text.size(), width);
  note_text(text, pos, ImVec2(pos.x + extent.x, pos.y + extent.y), colour);
  return extent.y;
}

}  // namespace glw
