// The tray window's messages into TrayEvents, and the classic menu's answer.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/tray_events.hpp"

namespace glw {
namespace {

// Packs x into the low 16 bits and y into the next 16 as 16-bit two's complement, so -300 travels
// as 0xFED4; the decoder must sign-extend each half to get negative positions back.
std::uint64_t anchor(int x, int y) {
  return (static_cast<std::uint64_t>(static_cast<std::uint16_t>(y)) << 16) | static_cast<std::uint16_t>(x);
}

// The low word of lparam picks the kind, which each case's name gives; the high word, here an icon
// id of 1, is ignored, and kinds without an event decode to nullopt.
TEST(TrayEvents, CallbackDecoding) {
  struct Case {
    const char* name;
    std::uint64_t wparam;
    std::int64_t lparam;
    std::optional<TrayEvent> expected;
  };
  const std::vector<Case> cases = {
      {"context menu", anchor(1200, 700), 0x007B, TrayEvent{TrayEventKind::ContextMenu, 1200, 700}},
      {"context menu, monitor left of the primary", anchor(-300, -20), 0x007B,
       TrayEvent{TrayEventKind::ContextMenu, -300, -20}},
      {"icon id in the high word", anchor(5, 6), (std::int64_t{1} << 16) | 0x007B,
       TrayEvent{TrayEventKind::ContextMenu, 5, 6}},
      {"single left click", anchor(1, 1), 0x0400, std::nullopt},
      {"Enter on the icon", 0, 0x0401, TrayEvent{TrayEventKind::Activate}},
      {"double click", 0, 0x0203, TrayEvent{TrayEventKind::Activate}},
      {"mouse move", 0, 0x0200, std::nullopt},
      {"right button up", 0, 0x0205, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_tray_callback(c.wparam, c.lparam), c.expected) << c.name;
}

TEST(TrayEvents, WindowMessages) {
  TrayWindowState state;
  state.taskbar_created = 0xC0DE;
  // Every message the state recognises returns true, even one that queues no event; events queue
  // in the order they arrive.
  EXPECT_TRUE(handle_tray_message(state, WM_TRAY_CALLBACK, anchor(-5, -6), 0x007B));
  EXPECT_TRUE(handle_tray_message(state, WM_TRAY_CALLBACK, 0, 0x0400));  // answered, no event
  EXPECT_TRUE(handle_tray_message(state, WM_SHARE_ENDED, 0, 0));
  EXPECT_TRUE(handle_tray_message(state, WM_SHOW_INSTANCE, 0, 0));
  EXPECT_FALSE(state.take_re_add());
  // The registered taskbar-created message both queues a Wake and sets the re-add flag, which
  // take_re_add reads once and clears.
  EXPECT_TRUE(handle_tray_message(state, 0xC0DE, 0, 0));
  // A message the state does not recognise returns false and queues nothing.
  EXPECT_FALSE(handle_tray_message(state, 0x0010, 0, 0));
  const std::vector<TrayEvent> expected = {{TrayEventKind::ContextMenu, -5, -6},
                                           {TrayEventKind::Wake},
                                           {TrayEventKind::ShowRequest},
                                           {TrayEventKind::Wake}};
  // take_events hands back the whole queue and leaves it empty.
  EXPECT_EQ(state.take_events(), expected);
  EXPECT_TRUE(state.events.empty());
  EXPECT_TRUE(state.take_re_add());
  EXPECT_FALSE(state.take_re_add());

  // Without a registered "TaskbarCreated", message 0 is nobody's.
  TrayWindowState unregistered;
  EXPECT_FALSE(handle_tray_message(unregistered, 0, 0, 0));
  EXPECT_TRUE(unregistered.events.empty());
}

TEST(TrayEvents, MenuChoice) {
  // Only positive menu ids are a choice; 0 and negatives give none.
  EXPECT_EQ(tray_menu_choice(0), std::nullopt);
  EXPECT_EQ(tray_menu_choice(-1), std::nullopt);
  EXPECT_EQ(tray_menu_choice(1), 1u);
  EXPECT_EQ(tray_menu_choice(5), 5u);
}

}  // namespace
}  // namespace glw
