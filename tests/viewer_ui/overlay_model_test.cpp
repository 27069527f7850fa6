/*
 * Checks the overlay's number formats, its composition-mode labels, and which single action wins
 * when several controls fire in one frame.
 */
#include "viewer/overlay_model.hpp"

#include <gtest/gtest.h>

namespace glw {
namespace {

TEST(OverlayFormats, TruncatedOneDecimal) {
  // Both formats truncate rather than round: 2345 thousandths gives "2.3" and 999 gives "0.9", and
  // the u32 maximum formats without overflow.
  EXPECT_EQ(per_mille_percent(15), "1.5%");
  EXPECT_EQ(per_mille_percent(0), "0.0%");
  EXPECT_EQ(per_mille_percent(1000), "100.0%");
  EXPECT_EQ(thousandths_one_decimal(2345), "2.3");
  EXPECT_EQ(thousandths_one_decimal(12'345), "12.3");
  EXPECT_EQ(thousandths_one_decimal(999), "0.9");
  EXPECT_EQ(thousandths_one_decimal(4'294'967'295u), "4294967.2");
}

TEST(OverlayFormats, CompositionTexts) {
  // Only 0 to 2 have labels; any other value maps to Unknown.
  EXPECT_EQ(composition_text(0), TextId::DwmComposition);
  EXPECT_EQ(composition_text(1), TextId::HardwareOverlay);
  EXPECT_EQ(composition_text(2), TextId::IndependentFlip);
  EXPECT_EQ(composition_text(3), TextId::Unknown);
  EXPECT_EQ(composition_text(4), TextId::Unknown);
}

TEST(OverlayAction, PriorityWhenSeveralFire) {
  const OverlaySetVolume drag{40, false};
  struct Case {
    OverlayClicks clicks;
    std::optional<OverlayAction> want;
  };
  // These cases give the winning order: full screen, then mute, volume, stats, and leave last.
  const Case cases[] = {
      {{}, std::nullopt},
      {{.leave = true}, OverlayLeave{}},
      {{.leave = true, .stats = true}, OverlayToggleStats{}},
      {{.stats = true, .volume = drag}, drag},
      {{.volume = drag, .mute = true}, OverlayToggleMute{}},
      {{.leave = true, .stats = true, .volume = drag, .mute = true, .full_screen = true}, OverlayToggleFullScreen{}},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_overlay_action(c.clicks), c.want);
}

}  // namespace
}  // namespace glw
