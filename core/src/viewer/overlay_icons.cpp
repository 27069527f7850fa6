/*
 * Draws the overlay's vector icons into the current ImGui window's draw list, each inside a box
 * given by its two corners. Shapes are written as fractions of the box, and Box maps them to
 * screen points, so one icon definition scales to any box size. The stroke width is a twelfth of
 * the box's width, and strokes are skipped when that width is not positive. The speaker icon
 * reuses arc_points for its sound waves.
 */
#include "viewer/overlay_icons.hpp"

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <vector>

namespace glw {
namespace {

// Maps fractional coordinates (0 to 1 on each axis) onto the box, so (0.5, 0.5) is its centre.
struct Box {
  ImVec2 min, max;
  ImVec2 at(float fx, float fy) const { return ImVec2(min.x + (max.x - min.x) * fx, min.y + (max.y - min.y) * fy); }
  // Line width follows the box width: a box 24 points wide strokes at 2.
  float stroke() const { return (max.x - min.x) / 12; }
};

void polyline(const Box& box, ImU32 colour, std::initializer_list<ImVec2> fractions) {
  // A box of zero or negative width gives no positive stroke, so nothing is drawn.
  if (box.stroke() <= 0) return;
  std::vector<ImVec2> points;
  for (const ImVec2& f : fractions) points.push_back(box.at(f.x, f.y));
  ImGui::GetWindowDrawList()->AddPolyline(points.data(), static_cast<int>(points.size()), colour, 0, box.stroke());
}

void filled_rect(const Box& box, ImU32 colour, float x0, float y0, float x1, float y1) {
  ImGui::GetWindowDrawList()->AddRectFilled(box.at(x0, y0), box.at(x1, y1), colour, 1);
}

}  // namespace

std::array<ImVec2, 11> arc_points(ImVec2 centre, ImVec2 radius) {
  std::array<ImVec2, 11> points{};
  for (int i = 0; i <= 10; ++i) {
    // The angle steps from -pi/4 by pi/20: i = 0 gives -45 degrees and i = 10 gives +45. The arc
    // is centred on the +x axis, so it bulges to the right of the centre.
    const float a = -std::numbers::pi_v<float> / 4 + static_cast<float>(i) * (std::numbers::pi_v<float> / 2) / 10;
    points[static_cast<std::size_t>(i)] = ImVec2(centre.x + radius.x * std::cos(a), centre.y + radius.y * std::sin(a));
  }
  return points;
}

void leave_icon(ImVec2 min, ImVec2 max, ImU32 colour) {
  const Box b{min, max};
  // A bracket open on the right, then a shaft and an arrowhead that point out through that
  // opening.
  polyline(b, colour, {{0.44f, 0.14f}, {0.14f, 0.14f}, {0.14f, 0.86f}, {0.44f, 0.86f}});
  polyline(b, colour, {{0.38f, 0.5f}, {0.88f, 0.5f}});
  polyline(b, colour, {{0.7f, 0.32f}, {0.88f, 0.5f}, {0.7f, 0.68f}});
}

void stats_icon(ImVec2 min, ImVec2 max, ImU32 colour) {
  const Box b{min, max};
  filled_rect(b, colour, 0.12f, 0.50f, 0.30f, 0.86f);
  filled_rect(b, colour, 0.41f, 0.20f, 0.59f, 0.86f);
  filled_rect(b, colour, 0.70f, 0.38f, 0.88f, 0.86f);
}

void fullscreen_icon(ImVec2 min, ImVec2 max, ImU32 colour, bool full_screen) {
  const Box b{min, max};
  // Corner marks pointing outward in a window, inward in full screen.
  const float o = full_screen ? 0.38f : 0.12f;
  // The corner point moves between the box's edge (0.12 / 0.88) and an inner point (0.38 / 0.62).
  // In a window, the top-left mark runs (0.12,0.38) to (0.12,0.12) to (0.38,0.12); in full screen
  // its corner sits at (0.38,0.38).
  const float o2 = full_screen ? 0.62f : 0.88f;
  polyline(b, colour, {{0.12f, 0.38f}, {o, full_screen ? 0.38f : 0.12f}, {0.38f, 0.12f}});
  polyline(b, colour, {{0.88f, 0.38f}, {o2, full_screen ? 0.38f : 0.12f}, {0.62f, 0.12f}});
  polyline(b, colour, {{0.12f, 0.62f}, {o, full_screen ? 0.62f : 0.88f}, {0.38f, 0.88f}});
  polyline(b, colour, {{0.88f, 0.62f}, {o2, full_screen ? 0.62f : 0.88f}, {0.62f, 0.88f}});
}

void speaker_icon(ImVec2 min, ImVec2 max, ImU32 colour, int waves) {
  const Box b{min, max};
  filled_rect(b, colour, 0.08f, 0.36f, 0.30f, 0.64f);
  const ImVec2 cone[] = {b.at(0.28f, 0.36f), b.at(0.52f, 0.14f), b.at(0.52f, 0.86f), b.at(0.28f, 0.64f)};
  ImGui::GetWindowDrawList()->AddConvexPolyFilled(cone, 4, colour);
  // A negative count replaces the waves with two crossing strokes to the right of the cone.
  if (waves < 0) {
    polyline(b, colour, {{0.66f, 0.36f}, {0.92f, 0.64f}});
    polyline(b, colour, {{0.92f, 0.36f}, {0.66f, 0.64f}});
    return;
  }
  const float w = max.x - min.x;
  const float h = max.y - min.y;
  // At most two waves are drawn, and 0 draws none. Their radii are 0.2 and 0.38 of the box,
  // centred on the cone's right edge.
  for (int i = 0; i < waves && i < 2; ++i) {
    const float r = i == 0 ? 0.2f : 0.38f;
    const auto points = arc_points(b.at(0.52f, 0.5f), ImVec2(r * w, r * h));
    // Same positive-stroke guard as polyline.
    if (b.stroke() > 0) ImGui::GetWindowDrawList()->AddPolyline(points.data(), 11, colour, 0, b.stroke());
  }
}

}  // namespace glw
