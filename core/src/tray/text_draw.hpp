#pragma once
// The one routine through which the tray panel and the settings window draw their texts. While
// a TextRecorder is installed it also notes each text with its rectangle (points) and colour,
// so that headless tests check texts and layout in both languages without reading pixels.
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/theme.hpp"

namespace glw {

struct DrawnText {
  std::string text;
  float left = 0, top = 0, right = 0, bottom = 0;
  Rgba colour;
  float centre_x() const { return (left + right) / 2; }
  float centre_y() const { return (top + bottom) / 2; }
};

// Main thread only; one at a time.
class TextRecorder {
 public:
  TextRecorder();
  ~TextRecorder();
  TextRecorder(const TextRecorder&) = delete;
  TextRecorder& operator=(const TextRecorder&) = delete;
  std::vector<DrawnText> texts;
  // The first text equal to `text`, or null.
  const DrawnText* find(std::string_view text) const;
};

// The size a text takes at `size` points.
ImVec2 text_size(ImFont* font, float size, std::string_view text);

// Draws the text aligned within [min, max] (align 0 left/top, 0.5 centred, 1 right/bottom),
// clipped to it; returns the text's rectangle.
ImVec2 draw_text(ImDrawList* list, ImFont* font, float size, ImVec2 min, ImVec2 max, Rgba colour, std::string_view text,
                 float align_x = 0.5f, float align_y = 0.5f);

// Notes a text that an ImGui widget draws itself (combo boxes, text edits) for the recorder.
void note_text(std::string_view text, ImVec2 min, ImVec2 max, Rgba colour);

// Draws a text wrapped at `width` points from `pos`; returns its height.
float draw_wrapped_text(ImDrawList* list, ImFont* font, float size, ImVec2 pos, float width, Rgba colour, std::string_view text);

}  // namespace glw
