// The tray panel's and the settings window's contents, headless: the texts they draw, where
// and in which colour, in both languages and both themes, and what clicks on them do.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <cfloat>
#include <map>
#include <optional>
#include <set>

#include "app/process_flags.hpp"
#include "proto/token_text.hpp"
#include "support/fake_clock.hpp"
#include "texts/texts.hpp"
#include "tray/settings_contents.hpp"
#include "tray/text_draw.hpp"
#include "tray/tray_panel_contents.hpp"
#include "ui/embedded_fonts.hpp"
#include "ui/frame_runner.hpp"
#include "ui/theme.hpp"

namespace glw {
namespace {

// A painter that accepts every batch and draws nothing, so frames run without a graphics device;
// what a frame drew is read through TextRecorder, not from pixels.
class NoPainter final : public GuiPainter {
 public:
  // Every batch reports success, so the result of run_ui_frame in frame() stays a value unless the
  // UI itself fails.
  std::expected<void, DeviceError> paint(const GuiPaintBatch&) override { return {}; }
};

// DejaVu for both languages (its bytes stand in for a CJK font too), so nothing reads the system.
std::function<FontDefinitions(bool)> test_fonts() {
  // The bool argument is ignored, so both languages get the same definitions: the DejaVu bytes
  // copied into a shared, immutable buffer as the cjk font, with cjk_file set to fake.ttf.
  return [](bool) {
    FontDefinitions definitions;
    const auto sans = dejavu_sans();
    definitions.cjk = std::make_shared<const std::vector<std::uint8_t>>(sans.begin(), sans.end());
    definitions.cjk_file = "fake.ttf";
    return definitions;
  };
}

using namespace gui_event;

// Each test calls make() to build a WindowUi for one theme on the fake clock. It then runs single
// frames through frame() and checks the recorded texts by their strings, boxes and colours.
class Contents : public testing::Test {
 protected:
  // UI_LANGUAGE is process-wide, so a test that switches to Chinese would leak into the tests
  // after it without this reset.
  void TearDown() override { UI_LANGUAGE.store(UI_ENGLISH); }
  // Must run before frame(), which dereferences ui; calling it again replaces the UI, which later
  // tests use to swap one set of font definitions for another.
  void make(bool dark) { ui = create_window_ui(dark, clock, test_fonts()); }
  // One frame of `w` x `h` points; the texts it drew.
  std::vector<DrawnText> frame(std::uint32_t w, std::uint32_t h, const UiContents& contents, std::vector<GuiEvent> events = {}) {
    // The recorder lives only for this call, so the texts returned are the ones this one frame
    // drew.
    TextRecorder recorder;
    // Each frame moves the fake clock on by 16,000 us before ui_time reads it, so successive
    // frames see time moving forward.
    clock.advance_us(16'000);
    // The window is w x h at scale 1.0, so the points in the checks are pixels; the events given
    // become this frame's input, and a failed frame is reported but its texts are still returned.
    auto out = run_ui_frame(*ui, painter, w, h, 1.0f, make_raw_input(w, h, 1.0f, ui_time(*ui), true, std::move(events)), contents);
    EXPECT_TRUE(out.has_value());
    return recorder.texts;
  }
  // Linear search that returns the first text equal to `text`, or nullptr when none matches.
  static const DrawnText* find(const std::vector<DrawnText>& texts, std::string_view text) {
    for (const auto& t : texts)
      if (t.text == text) return &t;
    return nullptr;
  }
  // Shared by make() and frame(); only frame() moves it on.
  test::FakeClock clock;
  NoPainter painter;
  // Null until make() or a test assigns it; frame() needs it set.
  std::unique_ptr<WindowUi> ui;
};

// For each theme, the idle panel draws exactly four entries, each centred at x = 130, half of the
// 260-point width, and at a fixed height.
TEST_F(Contents, IdlePanelEntriesInBothThemes) {
  for (const bool dark : {true, false}) {
    make(dark);
    TrayStatus idle;
    // In the 174-point panel the centres at 24, 60, 105 and 150 lie 36, then 45, then 45 points
    // apart.
    const auto texts = frame(260, 174, [&](UiFrame& f) { tray_popup_contents(f, idle, palette(dark)); });
    // Copy invite link is expected in a theme-dependent grey rather than PAL_TEXT, since an idle
    // status has no link ready; the sharing test shows it in PAL_TEXT once link_ready is set.
    const struct {
      const char* text;
      float centre_y;
      Rgba colour;
    } want[] = {
        {"Start sharing", 24, palette(dark)[PAL_TEXT]},
        {"Copy invite link", 60, dark ? grey(0x44) : grey(0xC6)},
        {"Settings", 105, palette(dark)[PAL_TEXT]},
        {"Quit", 150, palette(dark)[PAL_TEXT]},
    };
    // Four texts and no more: while idle, no status or viewer line is drawn.
    ASSERT_EQ(texts.size(), 4u);
    for (const auto& w : want) {
      const DrawnText* t = find(texts, w.text);
      ASSERT_NE(t, nullptr) << w.text;
      EXPECT_NEAR(t->centre_y(), w.centre_y, 1.5) << w.text;
      EXPECT_NEAR(t->centre_x(), 130, 1.5) << w.text;
      EXPECT_EQ(t->colour, w.colour) << w.text;
    }
  }
}

// With one stats sample, the panel draws the rate, round trip and loss as three coloured texts on
// one centred line, then the watcher count below it.
TEST_F(Contents, SharingPanelShowsStatusAndViewers) {
  make(true);
  TrayStatus status;
  status.sharing = true;
  status.link_ready = true;
  status.watching = 2;
  StatsSample s;
  s.worst_round_trip_us = 12'400;
  s.worst_loss_per_mille = 12;
  s.send_rate_kbps = 9'949;
  // The history holds one sample, and the expected texts come from it: 9,949 kbps as 9.9 Mbps,
  // 12,400 us as 12 ms and 12 per mille as 1.2% loss.
  status.history = {s};
  const auto texts = frame(260, 307, [&](UiFrame& f) { tray_popup_contents(f, status, palette(true)); });
  const Palette& pal = palette(true);
  ASSERT_NE(find(texts, "Stop sharing"), nullptr);
  EXPECT_EQ(find(texts, "Copy invite link")->colour, pal[PAL_TEXT]);
  const DrawnText* rate = find(texts, "9.9 Mbps");
  const DrawnText* rtt = find(texts, "12 ms");
  const DrawnText* loss = find(texts, "1.2% loss");
  ASSERT_TRUE(rate && rtt && loss);
  EXPECT_EQ(rate->colour, pal[PAL_BITRATE]);
  EXPECT_EQ(rtt->colour, pal[PAL_WEAK]);
  EXPECT_EQ(loss->colour, pal[PAL_WARNING]);
  // The three figures run left to right in the order rate, round trip, loss.
  EXPECT_LT(rate->right, rtt->left);
  // 6 + 72 + 9 + 76 + 12 = 175 is the expected centre of the stats line; the watcher line is
  // another 24 points down, at 199.
  EXPECT_NEAR(rate->centre_y(), 6 + 72 + 9 + 76 + 12, 1.5);
  // The line as a whole is centred.
  EXPECT_NEAR((rate->left + loss->right) / 2, 130, 1.5);
  EXPECT_NEAR(find(texts, "2/8 watching")->centre_y(), 6 + 72 + 9 + 76 + 24 + 12, 1.5);
  // The sharing panel is 307 points tall, 133 more than the idle one; Settings and Quit sit at 238
  // and 283, 45 apart as in the idle panel.
  EXPECT_NEAR(find(texts, "Settings")->centre_y(), 238, 1.5);
  EXPECT_NEAR(find(texts, "Quit")->centre_y(), 283, 1.5);

  // No new UI is needed to change language: the next frame draws its texts in Chinese.
  UI_LANGUAGE.store(UI_CHINESE);
  // With stopping set, the stopping text is expected in PAL_DISABLED.
  status.stopping = true;
  const auto zh = frame(260, 307, [&](UiFrame& f) { tray_popup_contents(f, status, palette(true)); });
  ASSERT_NE(find(zh, "正在停止…"), nullptr);
  EXPECT_EQ(find(zh, "正在停止…")->colour, pal[PAL_DISABLED]);
  EXPECT_NE(find(zh, "2/8 人观看"), nullptr);
  EXPECT_NE(find(zh, "退出"), nullptr);
}

// Each click takes four frames: pointer move, press, release, pointer gone. A frame's action is
// kept only when it is not Nothing, so the last real action wins.
TEST_F(Contents, PanelClicksGiveTheirAction) {
  make(false);
  TrayStatus idle;
  // Copy at y 60 gives Nothing because no link is ready while idle, and y 82, between the Copy and
  // Settings centres, is expected to hit no entry.
  const struct {
    float y;
    PanelAction action;
  } clicks[] = {{24, PanelAction::Start}, {60, PanelAction::Nothing}, {105, PanelAction::Settings}, {150, PanelAction::Quit},
                {82, PanelAction::Nothing}};
  for (const auto& c : clicks) {
    PanelAction got = PanelAction::Nothing;
    const UiContents contents = [&](UiFrame& f) {
      const PanelAction a = tray_popup_contents(f, idle, palette(false));
      if (a != PanelAction::Nothing) got = a;
    };
    // Each input step is a frame of its own, in the order the pointer would produce them.
    frame(260, 174, contents, {PointerMoved{130, c.y}});
    frame(260, 174, contents, {Button{130, c.y, PointerButton::Primary, true, {}}});
    frame(260, 174, contents, {Button{130, c.y, PointerButton::Primary, false, {}}});
    // The pointer leaves at the end, so the next case does not begin with it still over the panel.
    frame(260, 174, contents, {PointerGone{}});
    EXPECT_EQ(got, c.action) << c.y;
  }
}

// draw() runs settings_contents in a 560 x 680 frame and, when given a pointer, copies the frame's
// result out so tests can read apply and close.
class SettingsContents : public Contents {
 protected:
  std::vector<DrawnText> draw(SettingsModel& model, const SettingsShareView& share, SettingsFrameResult* result = nullptr,
                              std::vector<GuiEvent> events = {}) {
    return frame(560, 680, [&](UiFrame& f) {
      const SettingsFrameResult r = settings_contents(f, model, share);
      // Written only when result is non-null; after several draws it holds the last frame's
      // result.
      if (result) *result = r;
    }, std::move(events));
  }
};

// The test sets monitor index 2, 75 fps, 12,500 kbps and fec_percent 0, then looks for Monitor 3,
// 75 fps, 12 Mbps and Off among the drawn texts.
TEST_F(SettingsContents, RowsShowTheWorkingCopy) {
  make(true);
  SettingsModel model;
  model.settings.fps_cap = 75;
  model.settings.bitrate_kbps = 12'500;
  model.settings.monitor = 2;
  model.settings.fec_percent = 0;
  const auto texts = draw(model, {});
  for (const char* t : {"Sharing", "Monitor", "Monitor 3", "75 fps", "12 Mbps", "Off", "HEVC, 4:2:0, 8-bit", "Sound",
                        "Share this computer's sound", "Discord.exe", "Viewers", "Not sharing.", "Advanced",
                        "They show here while sharing.", "General", "Language", "Follow Windows", "Apply", "Close"}) {
    EXPECT_NE(find(texts, t), nullptr) << t;
  }
  // With no monitors listed, no NVIDIA warning is drawn; the sharing test below shows it for a
  // monitor row whose last field is false.
  EXPECT_EQ(find(texts, "not on the NVIDIA GPU"), nullptr);
  // Labels take 160 points; the box follows.
  EXPECT_NEAR(find(texts, "Monitor")->left, 24, 0.5);
  // Labels take 160 points from the 24-point margin, so a value's box starts at x = 184.
  EXPECT_NEAR(find(texts, "75 fps")->left, 24 + 160, 0.5);
  EXPECT_EQ(find(texts, "Apply")->colour, (Rgba{0x3B, 0x16, 0x1F, 255}));
  // Apply's top must lie within the 40 points above the 24-point bottom margin, below y = 616.
  EXPECT_GT(find(texts, "Apply")->top, 680 - 24 - 40);
  bool port_named = false;
  // Matched by substring; with no share, shown_port gives the setting, and the default settings
  // name port 47777.
  for (const auto& t : texts) port_named |= t.text.find("UDP port 47777 forwarded") != std::string::npos;
  EXPECT_TRUE(port_named);
}

// A sharing view with a named viewer, a joining one, a sound exclusion whose program is not
// running, and two direct links.
TEST_F(SettingsContents, SharingShowsViewersSoundAndDirectLinks) {
  make(false);
  SettingsModel model;
  model.monitors = {{1920, 1080, "Intel", false}};
  SettingsShareView share;
  share.sharing = true;
  ViewerRow row;
  // The name has a line break and a byte that is not valid UTF-8; the expected text drops the
  // break and shows a replacement character for the byte.
  row.name = "bo\nb\xFF";
  row.address = *parse_socket_addr("192.0.2.1:5000");
  row.active = true;
  row.loss_per_mille = 12;
  row.round_trip_us = 23'999;
  row.recovery_requests = 4;
  row.poor_connection = true;
  // This row has no name and is not active; it is expected to show as joining, with its address.
  ViewerRow joining;
  joining.address = *parse_socket_addr("192.0.2.2:6000");
  share.viewers = {row, joining};
  share.audio = AudioNotRunning{"Discord.exe"};
  ShareToken token;
  token.bytes[15] = 1;
  share.direct_links = {Invite::direct_to(*parse_socket_addr("100.100.1.2:40000"), token),
                        Invite::direct_to(*parse_socket_addr("[2001:db8::7]:40000"), token)};
  // The bound port, 40001, differs from the links' port, 40000; the help text names 40000, so a
  // direct link's port is shown before the bound one, as shown_port's test checks too.
  share.bound_port = 40001;
  // An ApplyStatus built with no message is worded as saved; while sharing, the sentence about the
  // next share follows.
  model.status = ApplyStatus{};
  SettingsFrameResult result;
  const auto texts = draw(model, share, &result);
  const Palette& pal = palette(false);
  EXPECT_EQ(find(texts, "not on the NVIDIA GPU")->colour, pal[PAL_ERROR]);
  EXPECT_EQ(find(texts, "Monitor 1 · 1920×1080")->text, "Monitor 1 · 1920×1080");
  EXPECT_NE(find(texts, "bob\xEF\xBF\xBD"), nullptr);
  EXPECT_EQ(find(texts, "Poor connection")->colour, pal[PAL_WARNING]);
  // 12 per mille is drawn as 1.2% and 23,999 us as 23 ms, so the round trip is cut to whole
  // milliseconds, not rounded.
  EXPECT_NE(find(texts, "loss 1.2% · 23 ms · 4 requests · no sound"), nullptr);
  EXPECT_NE(find(texts, "joining"), nullptr);
  EXPECT_NE(find(texts, "192.0.2.2:6000"), nullptr);
  EXPECT_EQ(find(texts, "Discord.exe is not running, so all sound is captured.")->colour, pal[PAL_WARNING]);
  EXPECT_NE(find(texts, "Tailscale"), nullptr);
  EXPECT_NE(find(texts, "Public address (needs a forwarded port)"), nullptr);
  const std::string hex = token_to_hex(token);
  EXPECT_NE(find(texts, "glw://100.100.1.2:40000/" + hex), nullptr);
  EXPECT_NE(find(texts, "glw://[2001:db8::7]:40000/" + hex), nullptr);
  EXPECT_NE(find(texts, "Saved. Changes apply the next time sharing starts."), nullptr);
  bool port_named = false;
  for (const auto& t : texts) port_named |= t.text.find("UDP port 40000 forwarded") != std::string::npos;
  EXPECT_TRUE(port_named);
}

// shown_port picks, while sharing, a direct link's port first, then a non-zero bound port; when
// not sharing, or with neither, it returns the setting passed in. It needs no UI, so make() is not
// called.
TEST_F(SettingsContents, ShownPortPrefersWhatTheShareBound) {
  SettingsShareView share;
  share.bound_port = 40001;
  EXPECT_EQ(shown_port(share, 47777), 47777);  // not sharing: the setting
  share.sharing = true;
  EXPECT_EQ(shown_port(share, 47777), 40001);
  share.direct_links = {Invite::direct_to(*parse_socket_addr("100.100.1.2:40000"), ShareToken{})};
  EXPECT_EQ(shown_port(share, 47777), 40000);
  share.bound_port = 0;
  share.direct_links.clear();
  EXPECT_EQ(shown_port(share, 47777), 47777);
}

// In Chinese the body draws its headings and buttons in Chinese, and a click on Apply sets
// result.apply only in the frame of the release.
TEST_F(SettingsContents, ChineseTextsAndTheApplyClick) {
  make(true);
  UI_LANGUAGE.store(UI_CHINESE);
  SettingsModel model;
  const auto texts = draw(model, {});
  for (const char* t : {"共享", "显示器", "帧率上限", "声音", "观看者", "未在共享。", "高级", "常规", "语言", "应用", "关闭"})
    EXPECT_NE(find(texts, t), nullptr) << t;
  const DrawnText apply = *find(texts, "应用");
  SettingsFrameResult result;
  // The click point is the centre of Apply's text from the first frame; later frames with the same
  // model draw it at the same place.
  const float x = apply.centre_x(), y = apply.centre_y();
  draw(model, {}, &result, {PointerMoved{x, y}});
  draw(model, {}, &result, {Button{x, y, PointerButton::Primary, true, {}}});
  // A press alone does not apply.
  EXPECT_FALSE(result.apply);
  draw(model, {}, &result, {Button{x, y, PointerButton::Primary, false, {}}});
  EXPECT_TRUE(result.apply);
  // Close stays false, as only Apply was clicked.
  EXPECT_FALSE(result.close);
}

// set_exclude_text fills model.exclude, a fixed buffer read as a NUL-terminated string, and a text
// too long for it is cut at a UTF-8 character boundary.
TEST_F(SettingsContents, ExcludeEditHoldsAWindowsProgramName) {
  // 255 UTF-16 units, each three bytes in UTF-8: the longest name Windows gives a program.
  std::string longest;
  // 255 copies of a three-byte character, 765 bytes in all, must fit whole.
  for (int i = 0; i < 255; ++i) longest += "中";
  SettingsModel model;
  set_exclude_text(model, longest);
  EXPECT_TRUE(std::string(model.exclude.data()) == longest);
  // Longer texts are cut at a character boundary.
  set_exclude_text(model, longest + "中");
  EXPECT_TRUE(std::string(model.exclude.data()) == longest);
  set_exclude_text(model, "Discord.exe");
  EXPECT_EQ(std::string(model.exclude.data()), "Discord.exe");
}

// The settings' audio_exclude is saved whole through edited_settings until the edit is typed into;
// from then on the edit's cut text is the value saved.
TEST_F(SettingsContents, ExcludeIsSavedOnlyWhenEdited) {
  make(true);
  // A name longer than the edit holds, from a hand-edited file: shown cut, saved whole.
  const std::string name = std::string(1000, 'a') + ".exe";
  SettingsModel model;
  model.settings.audio_exclude = name;
  set_exclude_text(model, name);
  const auto texts = draw(model, {});
  // Two frames with no input leave the saved value as the full 1004-byte name.
  draw(model, {});
  EXPECT_EQ(edited_settings(model).audio_exclude, name);

  // Typing into it makes the edit the value.
  const DrawnText* shown = nullptr;
  for (const auto& t : texts)
    if (t.text.starts_with("aaaa")) shown = &t;
  ASSERT_NE(shown, nullptr);
  const float x = shown->centre_x(), y = shown->centre_y();
  // Moving onto the edit and pressing in one frame, then releasing in the next, gives it the
  // keyboard; End moves the cursor to the end of its cut text.
  draw(model, {}, nullptr, {PointerMoved{x, y}, Button{x, y, PointerButton::Primary, true, {}}});
  draw(model, {}, nullptr, {Button{x, y, PointerButton::Primary, false, {}}});
  draw(model, {}, nullptr, {Key{GuiKey::End, true, false, {}}});
  draw(model, {}, nullptr, {Key{GuiKey::End, false, false, {}}});
  // The edit holds at least 765 bytes, as the test above shows, and fewer than the name's 1004, so
  // eight backspaces leave only a's before the cursor and typing b makes the text end in aab.
  for (int i = 0; i < 8; ++i) {
    draw(model, {}, nullptr, {Key{GuiKey::Backspace, true, false, {}}});
    draw(model, {}, nullptr, {Key{GuiKey::Backspace, false, false, {}}});
  }
  draw(model, {}, nullptr, {Text{"b"}});
  draw(model, {});
  const auto saved = edited_settings(model).audio_exclude;
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(saved->ends_with("aab")) << *saved;
  // Shorter than the name: the cut text, not the full name, is now saved.
  EXPECT_LT(saved->size(), name.size());
}

// The monitor rows are made when the window opens, but drawn in each frame's language: English
// when no Chinese font could be found, and the new language at once after a switch.
TEST_F(SettingsContents, MonitorRowsFollowTheFramesLanguage) {
  // One 1920 x 1080 output on an Intel adapter, made into monitor rows while the language is
  // Chinese.
  OutputInfo screen;
  screen.rect = {0, 0, 1920, 1080};
  screen.adapter_description = "Intel";
  UI_LANGUAGE.store(UI_CHINESE);
  SettingsModel model;
  model.monitors = monitor_rows({screen}, [](const OutputInfo&) { return true; });
  // These definitions carry no font bytes and set chinese_shown to the opposite of the argument,
  // so a request for Chinese reports it not shown and the rows are drawn in English.
  ui = create_window_ui(true, clock, [](bool chinese) {
    FontDefinitions none;
    none.chinese_shown = !chinese;
    return none;
  });
  auto texts = draw(model, {});
  EXPECT_NE(find(texts, "Monitor 1 · 1920×1080"), nullptr);
  EXPECT_EQ(find(texts, "显示器 1 · 1920×1080"), nullptr);

  // make(true) rebuilds the UI with test_fonts, which holds a CJK font, and the same rows are
  // drawn in Chinese; storing English switches them back on the next frame.
  make(true);
  texts = draw(model, {});
  EXPECT_NE(find(texts, "显示器 1 · 1920×1080"), nullptr);
  UI_LANGUAGE.store(UI_ENGLISH);
  texts = draw(model, {});
  EXPECT_NE(find(texts, "Monitor 1 · 1920×1080"), nullptr);
}

// Apply's result is put in words when drawn: English without a Chinese font, Chinese with one.
TEST_F(SettingsContents, ApplyResultIsWordedInTheFramesLanguage) {
  // As in the test above, Chinese is asked for while the UI has no Chinese font, so the status is
  // drawn in English.
  UI_LANGUAGE.store(UI_CHINESE);
  ui = create_window_ui(true, clock, [](bool chinese) {
    FontDefinitions none;
    none.chinese_shown = !chinese;
    return none;
  });
  SettingsModel model;
  model.status = ApplyStatus{};
  EXPECT_NE(find(draw(model, {}), "Saved."), nullptr);
  // The error message follows the could-not-save words as given, and while sharing the next-share
  // sentence follows it after a space.
  model.status = ApplyStatus{"disk full"};
  SettingsShareView sharing;
  sharing.sharing = true;
  EXPECT_NE(find(draw(model, sharing), "Could not save: disk full Changes apply the next time sharing starts."),
            nullptr);
  make(true);
  // With test_fonts the same status is drawn in Chinese, while the error text itself stays as
  // given.
  EXPECT_NE(find(draw(model, {}), "无法保存：disk full"), nullptr);
}

// An invite made by Invite::room is not a direct link, so with only that one the section shows the
// while-sharing hint and no Copy button.
TEST_F(SettingsContents, DirectLinksWithoutADirectOneSayTheyShowWhileSharing) {
  make(true);
  SettingsModel model;
  SettingsShareView share;
  share.sharing = true;
  share.direct_links = {Invite::room(ShareToken{})};
  const auto texts = draw(model, share);
  EXPECT_NE(find(texts, "They show here while sharing."), nullptr);
  EXPECT_EQ(find(texts, "Copy"), nullptr);
}

// The open monitor list marks the monitor chosen, as the other lists do.
TEST_F(SettingsContents, OpenMonitorListHighlightsTheCurrentChoice) {
  // Two monitors with the second chosen; the test opens its combo and counts vertices in the
  // header colour inside the open list.
  make(true);
  SettingsModel model;
  model.monitors = {{1920, 1080, "Intel", true}, {2560, 1440, "NVIDIA", true}};
  model.settings.monitor = 1;
  int highlighted = 0;
  const auto count_highlights = [&](UiFrame& f) {
    settings_contents(f, model, {});
    highlighted = 0;
    // ImGuiCol_Header is the style colour ImGui gives a selected item in a list, read from the
    // frame's current style.
    const ImU32 header = ImGui::GetColorU32(ImGuiCol_Header);
    for (ImGuiWindow* w : GImGui->Windows) {
      // Only active windows whose names contain ##Combo_, the popups ImGui makes for open combo
      // lists, are counted.
      if (!w->Active || std::string_view(w->Name).find("##Combo_") == std::string_view::npos) continue;
      for (const ImDrawVert& v : w->DrawList->VtxBuffer) highlighted += v.col == header ? 1 : 0;
    }
  };
  draw(model, {});
  const auto texts = draw(model, {});
  const DrawnText* box = find(texts, "Monitor 2 · 2560×1440");
  ASSERT_NE(box, nullptr);
  const float x = box->centre_x(), y = box->centre_y();
  // Move, press, release, pointer gone, then a plain frame; the lambda resets the count every
  // frame, so the check reads the last frame, with the pointer away from the list.
  frame(560, 680, count_highlights, {PointerMoved{x, y}});
  frame(560, 680, count_highlights, {Button{x, y, PointerButton::Primary, true, {}}});
  frame(560, 680, count_highlights, {Button{x, y, PointerButton::Primary, false, {}}});
  frame(560, 680, count_highlights, {PointerGone{}});
  frame(560, 680, count_highlights);
  EXPECT_GT(highlighted, 0);
}

// Buttons on the settings window wear the outline of their state: grey 143 at rest and grey 113
// under the pointer in the light theme.
TEST_F(SettingsContents, ButtonsWearTheOutlineOfTheirState) {
  make(false);
  SettingsModel model;
  // Counts each packed vertex colour in every active window; the map is cleared each frame, so it
  // holds one frame's colours.
  std::map<ImU32, int> colours;
  const auto count = [&](UiFrame& f) {
    settings_contents(f, model, {});
    colours.clear();
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->Active)
        for (const ImDrawVert& v : w->DrawList->VtxBuffer) ++colours[v.col];
  };
  frame(560, 680, count);
  // The counts checked come from the second of these two frames.
  frame(560, 680, count);
  EXPECT_GT(colours[grey(143).packed()], 0) << "outline at rest";
  // No button is under the pointer yet, so the hovered outline grey must be absent.
  EXPECT_EQ(colours[grey(113).packed()], 0);
  // Under the pointer, Apply's outline is the hovered one.
  const auto texts = draw(model, {});
  const DrawnText apply = *find(texts, "Apply");
  // A frame with the pointer over Apply, then one without input, after which the hovered grey must
  // appear.
  frame(560, 680, count, {PointerMoved{apply.centre_x(), apply.centre_y()}});
  frame(560, 680, count);
  EXPECT_GT(colours[grey(113).packed()], 0) << "outline under the pointer";
}

// A combo box is filled like the buttons beside it, with the weak fill of its state: at rest,
// under the pointer, and while its list is open (as when pressed). Its list has the 8-point menu
// margin: the current item's highlight reaches half the item spacing (4 points) into it.
TEST_F(SettingsContents, ComboBoxesAreFilledByTheirStateAndListWithTheMenuMargin) {
  // Rest draws a plain frame, Hovered moves onto the box, and Open presses and releases on it;
  // every case then draws two more frames before the checks.
  enum class Step { Rest, Hovered, Open };
  struct Case {
    const char* name;
    bool dark;
    Step step;
    Rgba fill;
    Rgba highlight;  // of the current item in the open list
  } cases[] = {
      {"rest, dark", true, Step::Rest, grey(57), {}},
      {"hovered, dark", true, Step::Hovered, grey(68), {}},
      {"open, dark", true, Step::Open, grey(68), grey(57)},
      {"rest, light", false, Step::Rest, grey(233), {}},
      {"hovered, light", false, Step::Hovered, grey(225), {}},
      {"open, light", false, Step::Open, grey(225), grey(233)},
  };
  // Every fill a box could take in either theme.
  const Rgba fills[] = {grey(57), grey(68), grey(218), grey(225), grey(233)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.dark);
    SettingsModel model;
    // With a default model the frame-rate box reads 144 fps, and its drawn rectangle spans 208
    // points.
    const DrawnText box = *find(draw(model, {}), "144 fps");  // the frame-rate box
    ASSERT_EQ(box.right - box.left, 208);
    std::vector<ImDrawVert> in_box;
    std::optional<ImRect> list;
    std::vector<ImDrawVert> in_list;
    const auto collect = [&](UiFrame& f) {
      settings_contents(f, model, {});
      in_box.clear();
      in_list.clear();
      list.reset();
      for (ImGuiWindow* w : GImGui->Windows) {
        if (!w->Active) continue;
        // A window whose name contains ##Combo_ is ImGui's open list, and its rectangle is kept as
        // the list's bounds.
        const bool is_list = std::string_view(w->Name).find("##Combo_") != std::string_view::npos;
        if (is_list) list = w->Rect();
        for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
          // Only fully opaque vertices count, judged by the alpha in the packed colour's top byte.
          if ((v.col >> 24) != 255) continue;
          if (is_list) in_list.push_back(v);
          // A vertex is in the box when it lies inside the text's rectangle widened by half a
          // point on every side.
          if (v.pos.x >= box.left - 0.5f && v.pos.x <= box.right + 0.5f && v.pos.y >= box.top - 0.5f &&
              v.pos.y <= box.bottom + 0.5f)
            in_box.push_back(v);
        }
      }
    };
    const float x = box.centre_x(), y = box.centre_y();
    if (c.step == Step::Rest) frame(560, 680, collect);
    if (c.step == Step::Hovered) frame(560, 680, collect, {PointerMoved{x, y}});
    if (c.step == Step::Open) {
      frame(560, 680, collect, {PointerMoved{x, y}, Button{x, y, PointerButton::Primary, true, {}}});
      frame(560, 680, collect, {Button{x, y, PointerButton::Primary, false, {}}});
    }
    frame(560, 680, collect);
    // The checks use the vertices of this last frame.
    frame(560, 680, collect);

    // The whole box, the arrow's end too, in the state's fill and no other.
    std::set<int> seen;  // the greys of the fills in the box
    float x0 = FLT_MAX, x1 = -FLT_MAX;
    for (const ImDrawVert& v : in_box) {
      // seen records which known fills appear in the box, keyed by their red channel, as every
      // fill is a grey.
      for (const Rgba& fill : fills) {
        if (v.col == fill.packed()) seen.insert(fill.r);
      }
      if (v.col == c.fill.packed()) {
        x0 = std::min(x0, v.pos.x);
        x1 = std::max(x1, v.pos.x);
      }
    }
    // Exactly one grey, the state's fill, may appear in the box.
    EXPECT_EQ(seen, std::set<int>{c.fill.r}) << "the greys filling the box";
    // The state's fill must reach both ends of the 208-point box, within a point.
    EXPECT_NEAR(x0, box.left, 1) << "the fill's left end";
    EXPECT_NEAR(x1, box.right, 1) << "the fill's right end";

    if (c.step != Step::Open) {
      EXPECT_FALSE(list.has_value());
      continue;
    }
    ASSERT_TRUE(list.has_value()) << "the list did not open";
    float h0 = FLT_MAX, h1 = -FLT_MAX;
    for (const ImDrawVert& v : in_list) {
      // The current item's highlight is found by its colour, which per the cases is the resting
      // fill, grey 57 dark and 233 light.
      if (v.col != c.highlight.packed()) continue;
      h0 = std::min(h0, v.pos.x);
      h1 = std::max(h1, v.pos.x);
    }
    ASSERT_LT(h0, h1) << "no highlighted item";
    // The list's margin is 8 points and the highlight reaches 4 points, half the item spacing,
    // into it, leaving 8 - 4 = 4 between the list's edge and the highlight on each side.
    EXPECT_EQ(h0 - list->Min.x, 8 - 4) << "left margin";
    EXPECT_EQ(list->Max.x - h1, 8 - 4) << "right margin";
  }
}

// Each section heading stands 8 points below the item spacing after what comes before it.
TEST_F(SettingsContents, HeadingsHaveEightPointsOfSpaceBefore) {
  make(true);
  SettingsModel model;
  const auto texts = draw(model, {});
  // Texts are found through tr(), so the checks follow UI_LANGUAGE, English here after the
  // fixture's reset.
  const DrawnText* first = find(texts, tr(TextId::SharingHeading));
  ASSERT_NE(first, nullptr);
  // 32 = the 24-point window margin plus the heading's 8 points, as nothing stands above the first
  // heading.
  EXPECT_EQ(first->top, 24 + 8) << "the body's first heading, below the 24-point margin";
  struct Case {
    TextId heading;
    TextId above;
  } cases[] = {
      {TextId::Viewers, TextId::LeaveOutHelp},
      {TextId::Advanced, TextId::NotSharing},
      {TextId::General, TextId::LinksWhileSharing},
  };
  for (const Case& c : cases) {
    const DrawnText* heading = find(texts, tr(c.heading));
    const DrawnText* above = find(texts, tr(c.above));
    ASSERT_NE(heading, nullptr) << tr(c.heading);
    ASSERT_NE(above, nullptr) << tr(c.above);
    // 20 = 12 points of item spacing plus the heading's extra 8, from the bottom of the text above
    // to the heading's top.
    EXPECT_EQ(heading->top - above->bottom, 12 + 8) << tr(c.heading);
  }
}

}  // namespace
}  // namespace glw
