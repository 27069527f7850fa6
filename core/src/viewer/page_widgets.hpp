#pragma once
// The pieces the viewer's pages are made of, in the viewer's dark look.
#include <string>
#include <string_view>

#include "ui/frame_runner.hpp"
#include "ui/theme.hpp"

namespace glw {

inline constexpr Rgba PAGE_CARD_FILL{34, 34, 34, 255};
inline constexpr Rgba PAGE_TEXT{219, 219, 219, 255};
inline constexpr Rgba PAGE_STRONG_TEXT{255, 255, 255, 255};
inline constexpr Rgba PAGE_WEAK_TEXT{175, 175, 175, 255};
inline constexpr Rgba PAGE_ERROR_TEXT{252, 67, 46, 255};
inline constexpr Rgba PAGE_ON_ACCENT{59, 22, 31, 255};
inline constexpr Rgba PAGE_SECONDARY_FILL{57, 57, 57, 255};
inline constexpr float PAGE_HEADING_POINTS = 22;

void page_heading(UiFrame& frame, std::string_view text);
void paragraph(std::string_view text);
void weak_paragraph(std::string_view text);
void error_paragraph(std::string_view text);

// A label, then a single-line field as wide as the column with a hint while empty. True when
// Enter was pressed in the field.
bool labeled_text_field(const char* id, std::string_view label, std::string& text, const char* hint);

// A rounded button at least 32 points high: the accent fill for the primary one. Fires on a
// click or on keyboard activation.
bool page_button(const char* id, std::string_view label, bool primary, float width = 0);

struct ButtonRow {
  bool first = false;
  bool second = false;
};
// "Connect" and "Close" sharing the column's width.
ButtonRow connect_form_buttons();

// A turning spinner of the heading's height, then the heading; asks for the next frame.
void spinner_line(UiFrame& frame, std::string_view heading);
// A spinner `size` points high at the cursor, turning with the UI's time.
void spinner(UiFrame& frame, float size);

}  // namespace glw
