#include <array>

#include <gtest/gtest.h>

#include <imgui.h>

#include "app/process_flags.hpp"
#include "support/fake_clock.hpp"
#include "texts/texts.hpp"
#include "ui/embedded_fonts.hpp"
#include "ui/frame_runner.hpp"

namespace glw {
namespace {

// Records what it was asked to draw; can be told to fail.
class RecordingPainter : public GuiPainter {
 public:
  std::expected<void, DeviceError> paint(const GuiPaintBatch& batch) override {
    ++frames;
    for (const GuiTextureUpload& upload : batch.uploads) uploads.push_back(upload.id);
    for (GuiTextureId id : batch.frees) frees.push_back(id);
    draws = batch.draws.size();
    if (fail) return std::unexpected(DeviceError::com("Map (painter vertex buffer)", WindowsError{-1, "lost"}));
    return {};
  }
  int frames = 0;
  std::vector<GuiTextureId> uploads;
  std::vector<GuiTextureId> frees;
  std::size_t draws = 0;
  bool fail = false;
};

// Fonts without touching the system: DejaVu only, or a pretend CJK font (DejaVu's bytes).
std::function<FontDefinitions(bool)> fake_fonts(bool with_cjk) {
  return [with_cjk](bool chinese) {
    FontDefinitions definitions;
    if (with_cjk) {
      const auto sans = dejavu_sans();
      definitions.cjk = std::make_shared<const std::vector<std::uint8_t>>(sans.begin(), sans.end());
      definitions.cjk_file = "fake.ttf";
    } else {
      definitions.chinese_shown = !chinese;
    }
    return definitions;
  };
}

// A window with one text field, 200 points wide at (20, 20): a click at (60, 30) focuses it.
UiContents one_text_field(std::array<char, 64>& field) {
  return [&field](UiFrame&) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorPos(ImVec2(20, 20));
    ImGui::SetNextItemWidth(200);
    ImGui::InputText("##field", field.data(), field.size());
    ImGui::End();
  };
}

class FrameRunner : public testing::Test {
 protected:
  test::FakeClock clock{5'000'000};
  RecordingPainter painter;
  std::unique_ptr<WindowUi> ui = create_window_ui(true, clock, fake_fonts(false));

  FrameOutput frame(std::vector<GuiEvent> events, const UiContents& contents, float ppp = 1.0f) {
    clock.advance_us(16'000);
    auto out = run_ui_frame(*ui, painter, 400, 300, ppp, make_raw_input(400, 300, ppp, ui_time(*ui), true, std::move(events)),
                            contents);
    EXPECT_TRUE(out.has_value());
    return out ? *out : FrameOutput{};
  }

  // A few empty frames, so the window has settled before the next input.
  void settle(const UiContents& contents) {
    for (int i = 0; i < 4; ++i) frame({}, contents);
  }
};

// A window over the whole screen with one button at a known place.
struct ButtonWindow {
  int clicks = 0;
  void operator()(UiFrame&) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorPos(ImVec2(20, 20));
    if (ImGui::Button("Press", ImVec2(100, 32))) ++clicks;
    ImGui::End();
  }
};

using namespace gui_event;

TEST_F(FrameRunner, PressAndReleaseInOneBatchClickOnTheSecondFrame) {
  ButtonWindow window;
  UiContents contents = [&](UiFrame& f) { window(f); };
  frame({}, contents);
  frame({}, contents);
  const FrameOutput first = frame({PointerMoved{50, 30}, Button{50, 30, PointerButton::Primary, true, {}},
                                   Button{50, 30, PointerButton::Primary, false, {}}},
                                  contents);
  EXPECT_EQ(window.clicks, 0);
  EXPECT_EQ(first.repaint_delay_us, 0u);  // the release waits for the next frame
  const FrameOutput second = frame({}, contents);
  EXPECT_EQ(window.clicks, 1);
  EXPECT_EQ(second.repaint_delay_us, 0u);
  frame({}, contents);
  EXPECT_EQ(window.clicks, 1);
}

TEST_F(FrameRunner, KeyChangesSplitLikeButtons) {
  std::vector<bool> down;
  UiContents contents = [&](UiFrame&) { down.push_back(ImGui::GetIO().KeysDown[static_cast<int>(GuiKey::Escape)]); };
  frame({Key{GuiKey::Escape, true, false, {}}, Key{GuiKey::Escape, true, true, {}}, Key{GuiKey::Escape, false, false, {}},
         Key{GuiKey::Escape, true, false, {}}},
        contents);
  frame({}, contents);
  frame({}, contents);
  EXPECT_EQ(down, (std::vector<bool>{true, false, true}));
}

// A quick Ctrl+A arrives as one batch, Ctrl let go before or after A: the frame that sees A
// go down still sees Ctrl held, so the field's text is selected and what is typed next
// replaces it.
TEST_F(FrameRunner, AChordInOneBatchKeepsItsModifiersForItsPress) {
  const Modifiers none{}, ctrl{.ctrl = true, .command = true};
  struct Case {
    const char* name;
    std::vector<GuiEvent> chord;
  };
  const Case cases[] = {
      {"Ctrl up before A up",
       {ModifiersChanged{ctrl}, Key{GuiKey::A, true, false, ctrl}, ModifiersChanged{none}, Key{GuiKey::A, false, false, none}}},
      {"Ctrl up after A up",
       {ModifiersChanged{ctrl}, Key{GuiKey::A, true, false, ctrl}, Key{GuiKey::A, false, false, ctrl}, ModifiersChanged{none}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui = create_window_ui(true, clock, fake_fonts(false));
    std::array<char, 64> field{};
    UiContents contents = one_text_field(field);
    settle(contents);
    frame({PointerMoved{60, 30}, Button{60, 30, PointerButton::Primary, true, {}}}, contents);
    frame({Button{60, 30, PointerButton::Primary, false, {}}, Text{"old link"}}, contents);
    settle(contents);
    ASSERT_EQ(std::string(field.data()), "old link");

    std::vector<GuiEvent> batch = c.chord;
    batch.push_back(Text{"new"});
    frame(std::move(batch), contents);
    settle(contents);
    EXPECT_EQ(std::string(field.data()), "new");
  }
}

// A paste event's text reaches a field once, with its own key; a Ctrl+V without one (an image
// on the clipboard) and Shift+Insert paste nothing, however often a text was pasted before.
TEST_F(FrameRunner, PasteGivesOnlyTheTextOfItsOwnEvent) {
  std::array<char, 64> field{};
  UiContents contents = one_text_field(field);
  const Modifiers none{}, ctrl{.ctrl = true, .command = true}, shift{.shift = true};
  settle(contents);  // the window settles before it takes clicks
  frame({PointerMoved{60, 30}, Button{60, 30, PointerButton::Primary, true, {}}}, contents);
  frame({Button{60, 30, PointerButton::Primary, false, {}}}, contents);
  frame({ModifiersChanged{ctrl}, Paste{"SECRET"}, Key{GuiKey::V, true, false, ctrl}}, contents);
  frame({Key{GuiKey::V, false, false, ctrl}, ModifiersChanged{none}}, contents);
  settle(contents);
  ASSERT_EQ(std::string(field.data()), "SECRET");

  frame({ModifiersChanged{ctrl}, Key{GuiKey::V, true, false, ctrl}}, contents);
  frame({Key{GuiKey::V, false, false, ctrl}, ModifiersChanged{none}}, contents);
  settle(contents);
  EXPECT_EQ(std::string(field.data()), "SECRET");
  frame({ModifiersChanged{shift}, Key{GuiKey::Insert, true, false, shift}}, contents);
  frame({Key{GuiKey::Insert, false, false, shift}, ModifiersChanged{none}}, contents);
  settle(contents);
  EXPECT_EQ(std::string(field.data()), "SECRET");

  // Two pastes in one batch: each text goes with its own key press, in order.
  frame({ModifiersChanged{ctrl}, Paste{"A"}, Key{GuiKey::V, true, false, ctrl}, Key{GuiKey::V, false, false, ctrl},
         Paste{"B"}, Key{GuiKey::V, true, false, ctrl}, Key{GuiKey::V, false, false, ctrl}, ModifiersChanged{none}},
        contents);
  settle(contents);
  EXPECT_EQ(std::string(field.data()), "SECRETAB");
}

TEST_F(FrameRunner, RepaintDelays) {
  bool popup = false;
  std::optional<std::uint64_t> ask;
  UiContents contents = [&](UiFrame& f) {
    ImGui::Begin("w");
    if (popup) {
      ImGui::OpenPopup("menu");
      popup = false;
    }
    if (ImGui::BeginPopup("menu")) {
      ImGui::Text("entry");
      ImGui::EndPopup();
    }
    ImGui::End();
    if (ask) f.request_repaint_after(*ask);
  };
  // Idle: no request once the first frames settled.
  frame({}, contents);
  frame({}, contents);
  EXPECT_EQ(frame({}, contents).repaint_delay_us, std::nullopt);
  // Input: 0 for two frames.
  EXPECT_EQ(frame({PointerMoved{5, 5}}, contents).repaint_delay_us, 0u);
  EXPECT_EQ(frame({}, contents).repaint_delay_us, 0u);
  EXPECT_EQ(frame({}, contents).repaint_delay_us, std::nullopt);
  // A new popup: 0 for two frames.
  popup = true;
  EXPECT_EQ(frame({}, contents).repaint_delay_us, 0u);
  EXPECT_EQ(frame({}, contents).repaint_delay_us, 0u);
  EXPECT_EQ(frame({}, contents).repaint_delay_us, std::nullopt);
  // The contents' own request.
  ask = 250'000;
  EXPECT_EQ(frame({}, contents).repaint_delay_us, 250'000u);
  ask.reset();
  // Held button: about 30 frames a second until released.
  frame({Button{300, 250, PointerButton::Secondary, true, {}}}, contents);
  frame({}, contents);
  EXPECT_EQ(frame({}, contents).repaint_delay_us, HELD_REPAINT_US);
  frame({Button{300, 250, PointerButton::Secondary, false, {}}}, contents);
  frame({}, contents);
  EXPECT_EQ(frame({}, contents).repaint_delay_us, std::nullopt);
}

TEST_F(FrameRunner, OnlyTheFirstCopyOfAFrameIsReturned) {
  UiContents copy_two = [](UiFrame&) {
    ImGui::SetClipboardText("first");
    ImGui::SetClipboardText("second");
  };
  EXPECT_EQ(frame({}, copy_two).copied_text, "first");
  EXPECT_EQ(frame({}, [](UiFrame&) {}).copied_text, std::nullopt);
}

TEST_F(FrameRunner, FontTextureRebuiltOnPixelsPerPointChange) {
  UiContents none = [](UiFrame&) {};
  frame({}, none, 1.0f);
  ASSERT_EQ(painter.uploads.size(), 1u);
  EXPECT_TRUE(painter.frees.empty());
  frame({}, none, 1.0f);
  EXPECT_EQ(painter.uploads.size(), 1u);
  float global_scale = 0;
  float body_size = 0;
  frame({}, [&](UiFrame& f) {
    global_scale = ImGui::GetIO().FontGlobalScale;
    body_size = f.font(TextStyle::Body)->FontSize;
  }, 1.5f);
  ASSERT_EQ(painter.uploads.size(), 2u);
  ASSERT_EQ(painter.frees.size(), 1u);
  EXPECT_EQ(painter.frees[0], painter.uploads[0]);
  EXPECT_FLOAT_EQ(global_scale, 1 / 1.5f);
  EXPECT_FLOAT_EQ(body_size, 21);
}

TEST_F(FrameRunner, LanguageChangeLoadsTheChineseFont) {
  ui = create_window_ui(false, clock, fake_fonts(false));
  UiContents none = [](UiFrame&) {};
  frame({}, none);
  EXPECT_TRUE(ui->font_definitions().chinese_shown);
  UI_LANGUAGE.store(UI_CHINESE);
  bool shown = true;
  frame({}, [&](UiFrame& f) { shown = f.chinese_shown(); });
  UI_LANGUAGE.store(UI_ENGLISH);
  EXPECT_FALSE(shown);  // no CJK font in this fake
  EXPECT_EQ(painter.uploads.size(), 2u);
}

// Chinese asked for without a Chinese font: the window's texts are English, as the warning
// says; with the font they are Chinese.
TEST_F(FrameRunner, TextsAreEnglishWhenChineseCannotBeShown) {
  UI_LANGUAGE.store(UI_CHINESE);
  for (const bool with_cjk : {false, true}) {
    ui = create_window_ui(false, clock, fake_fonts(with_cjk));
    std::string seen;
    frame({}, [&](UiFrame&) { seen = tr(TextId::Settings); });
    EXPECT_EQ(seen, with_cjk ? tr(TextId::Settings) : "Settings") << with_cjk;
  }
  EXPECT_EQ(tr(TextId::Settings), "设置");  // outside a frame the language is untouched
  UI_LANGUAGE.store(UI_ENGLISH);
}

TEST_F(FrameRunner, PainterFailureIsReturned) {
  painter.fail = true;
  auto out = run_ui_frame(*ui, painter, 10, 10, 1, make_raw_input(10, 10, 1, 0, true, {}), [](UiFrame&) {});
  ASSERT_FALSE(out.has_value());
  EXPECT_STREQ(out.error().call, "Map (painter vertex buffer)");
}

TEST(Cursor, MapsImGuiRequests) {
  struct Case {
    ImGuiMouseCursor request;
    CursorKind kind;
  } cases[] = {
      {ImGuiMouseCursor_Arrow, CursorKind::Arrow},       {ImGuiMouseCursor_None, CursorKind::Hidden},
      {ImGuiMouseCursor_TextInput, CursorKind::IBeam},   {ImGuiMouseCursor_ResizeAll, CursorKind::Arrow},
      {ImGuiMouseCursor_ResizeNS, CursorKind::SizeNS},   {ImGuiMouseCursor_ResizeEW, CursorKind::SizeWE},
      {ImGuiMouseCursor_ResizeNESW, CursorKind::Arrow},  {ImGuiMouseCursor_ResizeNWSE, CursorKind::Arrow},
      {ImGuiMouseCursor_Hand, CursorKind::Hand},         {ImGuiMouseCursor_NotAllowed, CursorKind::No},
  };
  for (const Case& c : cases) EXPECT_EQ(cursor_for(c.request), c.kind) << c.request;
}

TEST(DrawPace, DrawsOnRequestOnDelayOrOnceASecond) {
  struct Case {
    std::optional<std::uint64_t> delay;
    std::uint64_t now;
    bool requested;
    bool due;
  } cases[] = {
      {std::nullopt, 1'999'999, false, false}, {std::nullopt, 2'000'000, false, true},
      {std::nullopt, 1'000'001, true, true},   {0, 1'000'000, false, true},
      {33'000, 1'032'999, false, false},       {33'000, 1'033'000, false, true},
      {5'000'000, 2'000'000, false, true},
  };
  for (const Case& c : cases) {
    DrawPace pace;
    EXPECT_TRUE(pace.due(0, false));  // never drawn yet
    pace.drawn(1'000'000, c.delay);
    EXPECT_EQ(pace.due(c.now, c.requested), c.due) << c.now;
  }
}

TEST(UiTime, SecondsSinceStartAndNeverNegative) {
  test::FakeClock clock{5'000'000};
  auto ui = create_window_ui(true, clock, fake_fonts(false));
  EXPECT_EQ(ui_time(*ui), 0.0);
  clock.advance_us(1'500'000);
  EXPECT_DOUBLE_EQ(ui_time(*ui), 1.5);
  clock.set_us(3'500'000);
  EXPECT_EQ(ui_time(*ui), 0.0);
}

}  // namespace
}  // namespace glw
