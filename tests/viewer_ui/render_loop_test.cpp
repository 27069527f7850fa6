// The render thread's loop in a real window (SDL + OpenGL under Xvfb) with a stand-in for the
// window's message side: pages with their snapshot, plane textures on request, the newest
// picture drawn and stamped, and the window's requests turned into commands.
#include "viewer/render_loop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "media/snapshot.hpp"
#include "proto/invite.hpp"
#include "proto/socket_addr.hpp"
#include "support/fake_clock.hpp"
#include "support/log_capture.hpp"
#include "support/stored_png.hpp"
#include "ui/test_window.hpp"

namespace glw {
namespace {

constexpr std::uint32_t WIDTH = 480;
constexpr std::uint32_t HEIGHT = 270;

class FakeRenderWindow final : public RenderWindow {
 public:
  RenderWindowRequests requests;
  bool is_windowed = true;
  std::vector<bool> full_screen_calls;
  std::vector<CursorKind> cursors;
  std::optional<std::vector<GuiEvent>> input = std::vector<GuiEvent>{};

  RenderWindowRequests take_requests() override { return std::exchange(requests, {}); }
  bool windowed() const override { return is_windowed; }
  void set_full_screen(bool on) override {
    full_screen_calls.push_back(on);
    is_windowed = !on;
  }
  float pixels_per_point() const override { return 1; }
  std::optional<std::vector<GuiEvent>> take_input() override {
    if (!input) return std::nullopt;
    return std::exchange(*input, {});
  }
  void set_cursor(CursorKind c) override { cursors.push_back(c); }
  // Input as the real window hands it over: every key, character and mouse event also asks
  // for a repaint.
  void user_input(std::vector<GuiEvent> events) {
    input = std::move(events);
    requests.repaint = true;
  }
  std::optional<WindowsError> clipboard_refusal;  // what the clipboard answers, when it refuses
  std::vector<std::string> copied;
  std::expected<void, WindowsError> set_clipboard_text(const std::string& text) override {
    copied.push_back(text);
    if (clipboard_refusal) return std::unexpected(*clipboard_refusal);
    return {};
  }
  bool wait(std::uint32_t timeout_ms, AutoResetEvent& first, AutoResetEvent*) override {
    return first.wait_for(std::chrono::milliseconds(std::min<std::uint32_t>(timeout_ms, 5)));
  }
};

class RenderLoopTest : public testing::Test {
 public:
  void SetUp() override {
    std::string why;
    window = test::open_test_window(WIDTH, HEIGHT, why);
    if (!window) GTEST_SKIP() << "no display: " << why;
    auto made = create_video_presenter(window->native());
    ASSERT_TRUE(made.has_value()) << made.error().text();
    presenter = std::move(*made);
    ui = create_window_ui(true, clock);
    const auto dir = snapshot_dir() ? *snapshot_dir() : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(dir);
    snapshot = dir / "render_loop_page.png";
    std::filesystem::remove(snapshot);
  }
  void TearDown() override {
    loop.reset();
    ui.reset();
    presenter.reset();
    window.reset();
  }
  RenderLoop& make_loop(ViewerStatus first) {
    shared = new_viewer_shared(false, 80, &process_stop, std::move(first));
    SettingsAccess settings{[this] { return stored; }, [this](const Settings& s) -> IoResult<void> {
                              stored = s;
                              ++saves;
                              return {};
                            }};
    loop = std::make_unique<RenderLoop>(
        RenderLoopParts{fake, *presenter, *ui, *shared, clock, settings, snapshot});
    return *loop;
  }

  static Invite room_target() {
    ShareToken token;
    token.bytes.fill(0x5A);
    return Invite::room(token);
  }
  // A connect form prefilled with `target`, drawn: a new page draws twice.
  RenderLoop& drawn_form_loop(const Invite& target) {
    RenderLoop& l = make_loop(StatusConnectForm{target});
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(l.turn().has_value());
    return l;
  }

  test::FakeClock clock;
  std::unique_ptr<test::TestWindow> window;
  std::unique_ptr<VideoPresenter> presenter;
  std::unique_ptr<WindowUi> ui;
  FakeRenderWindow fake;
  std::atomic<std::uint8_t> process_stop{0};
  std::shared_ptr<ViewerShared> shared;
  std::unique_ptr<RenderLoop> loop;
  Settings stored;
  int saves = 0;
  std::filesystem::path snapshot;
};

TEST_F(RenderLoopTest, PageFramesWriteTheSnapshotAndWatchingNever) {
  stored.max_bitrate_kbps = 2500;
  RenderLoop& l = make_loop(StatusConnectForm{});
  EXPECT_EQ(l.form().cap_text, "2");
  EXPECT_FALSE(l.turn().has_value());
  ASSERT_TRUE(std::filesystem::exists(snapshot));
  const auto png = test::read_stored_png(snapshot);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->width, WIDTH);
  EXPECT_EQ(png->height, HEIGHT);
  const std::size_t corner = (std::size_t{1} * WIDTH + 1) * 4;
  EXPECT_EQ(png->rgba[corner], 17);
  EXPECT_EQ(png->rgba[corner + 1], 17);
  EXPECT_EQ(png->rgba[corner + 2], 17);
  EXPECT_EQ(png->rgba[corner + 3], 255);

  // While watching nothing is written.
  std::filesystem::remove(snapshot);
  auto stream = new_stream_shared(shared->mute, shared->volume);
  set_status(*shared, StatusWatching{stream});
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(l.turn().has_value());
  EXPECT_FALSE(std::filesystem::exists(snapshot));
}

TEST_F(RenderLoopTest, PlaneRequestThenNewestPictureDrawnAndStamped) {
  RenderLoop& l = make_loop(StatusConnectForm{});
  auto stream = new_stream_shared(shared->mute, shared->volume);
  set_status(*shared, StatusWatching{stream});
  auto reply = post_plane_request(*shared, 640, 360);
  EXPECT_FALSE(l.turn().has_value());
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto planes = reply.get();
  ASSERT_TRUE(planes.has_value());
  ASSERT_EQ((*planes)->slots.size(), 3u);

  // The decoder writes slot 0 (green, then skipped) and slot 1 (red, the newest).
  auto write = [&](std::uint8_t slot, std::uint32_t frame, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    auto picture = static_cast<CpuPlaneSlot&>(*(*planes)->slots[slot]).prepare(640, 360);
    ASSERT_TRUE(picture.has_value());
    (*picture)->fill(y, u, v);
    stream->trace.begin(frame);
    publish_plane_slot(*stream, slot, frame, 640, 360);
  };
  write(0, 7, 173, 42, 26);
  write(1, 8, 63, 102, 240);
  stream->frame_ready.set();
  EXPECT_FALSE(l.turn().has_value());
  EXPECT_TRUE(l.policy().picture_shown());
  auto pixels = presenter->read_pixels();
  ASSERT_TRUE(pixels.has_value());
  const std::size_t centre = (std::size_t{HEIGHT / 2} * WIDTH + WIDTH / 2) * 4;
  EXPECT_NEAR((*pixels)[centre], 255, 8);
  EXPECT_NEAR((*pixels)[centre + 1], 0, 8);
  const auto rows = ordered_trace_rows(stream->trace);
  std::optional<std::uint64_t> presented7, presented8;
  for (const auto& row : rows) {
    const auto value = row.values[static_cast<std::size_t>(ViewerTrace::Present)];
    if (row.seq == 7) presented7 = value;
    if (row.seq == 8) presented8 = value;
  }
  ASSERT_TRUE(presented8.has_value());
  EXPECT_EQ(*presented8, clock.now_us());
  EXPECT_EQ(presented7.value_or(0), 0u);  // the skipped picture is never stamped
}

TEST_F(RenderLoopTest, EscapeLeavesFullScreenThenCloses) {
  RenderLoop& l = make_loop(StatusConnectForm{});
  fake.is_windowed = false;
  fake.requests.escape = true;
  EXPECT_FALSE(l.turn().has_value());
  EXPECT_EQ(fake.full_screen_calls, std::vector<bool>{false});
  EXPECT_TRUE(take_commands(*shared).empty());
  fake.requests.escape = true;
  const auto end = l.turn();
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->has_value());
  const auto commands = take_commands(*shared);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<CommandLeave>(commands[0]));
}

TEST_F(RenderLoopTest, CloseProcessStopAndSessionEnd) {
  struct Case {
    const char* name;
    std::function<void(RenderLoopTest&)> cause;
    bool leave_pushed;
  };
  const Case cases[] = {
      {"close", [](RenderLoopTest& t) { t.fake.requests.close = true; }, true},
      {"process stop", [](RenderLoopTest& t) { t.process_stop = 1; }, true},
      {"session ended", [](RenderLoopTest& t) { t.shared->session_ended = 1; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    process_stop = 0;
    RenderLoop& l = make_loop(StatusConnectForm{});
    c.cause(*this);
    const auto end = l.turn();
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->has_value());
    EXPECT_EQ(take_commands(*shared).size(), c.leave_pushed ? 1u : 0u);
  }
}

TEST_F(RenderLoopTest, F11TogglesAndRefillsThePrefilledForm) {
  ShareToken token;
  token.bytes.fill(0x5A);
  const Invite target = Invite::room(token);
  RenderLoop& l = make_loop(StatusConnectForm{target});
  EXPECT_FALSE(l.turn().has_value());
  EXPECT_EQ(l.form().link_text, format_invite(target));
  fake.requests.toggle_full_screen = true;
  EXPECT_FALSE(l.turn().has_value());
  EXPECT_EQ(fake.full_screen_calls, std::vector<bool>{true});
  fake.requests.toggle_full_screen = true;
  EXPECT_FALSE(l.turn().has_value());
  EXPECT_EQ(fake.full_screen_calls, (std::vector<bool>{true, false}));
}

// The window asks for a repaint on every key, character and mouse event, and for a resize of
// the same size on every expose (X) and on a restore from minimised (Windows): edits in a
// prefilled form must survive those, and only a status change, a new client size or a
// full-screen switch refills it.
TEST_F(RenderLoopTest, RepaintsAndSameSizeResizesKeepTheEditedFormAndStatusOrNewSizeRefillIt) {
  const Invite target = room_target();
  RenderLoop& l = drawn_form_loop(target);
  ASSERT_EQ(l.form().link_text, format_invite(target));
  auto edit = [&] {
    l.form_edits().link_text = "glw://127.0.0.1:47001/other";
    l.form_edits().code_text = "0123";
  };
  struct Cause {
    const char* name;
    std::function<void()> raise;
  };
  const Cause keeps[] = {
      {"input", [&] { fake.user_input({gui_event::Text{"x"}}); }},
      {"expose or restore", [&] { fake.requests.resized = std::pair{WIDTH, HEIGHT}; }},
  };
  for (const Cause& keep : keeps) {
    SCOPED_TRACE(keep.name);
    edit();
    for (int i = 0; i < 3; ++i) {
      keep.raise();
      EXPECT_FALSE(l.turn().has_value());
    }
    EXPECT_EQ(l.form().link_text, "glw://127.0.0.1:47001/other");
    EXPECT_EQ(l.form().code_text, "0123");
  }

  const Cause refills[] = {
      {"status", [&] { set_status(*shared, StatusConnectForm{target}); }},
      {"new size", [&] { fake.requests.resized = std::pair{WIDTH + 40, HEIGHT + 20}; }},
      {"size back", [&] { fake.requests.resized = std::pair{WIDTH, HEIGHT}; }},
      {"full screen", [&] { fake.requests.toggle_full_screen = true; }},
  };
  for (const Cause& refill : refills) {
    SCOPED_TRACE(refill.name);
    edit();
    refill.raise();
    // The status event is seen by the turn's wait, so the next turn refills.
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(l.turn().has_value());
    EXPECT_EQ(l.form().link_text, format_invite(target));
    EXPECT_EQ(l.form().code_text, "");
  }
}

// The same through the form's own fields, one window turn per step as a person makes them:
// the link typed over the prefilled one, a click into the code field (the link field loses
// focus, and every later event asks for a repaint again), Enter there. The Connect goes to
// the typed link; a status change afterwards still refills the form.
TEST_F(RenderLoopTest, ALinkTypedIntoThePrefilledFormIsWhatConnectSends) {
  const Invite target = room_target();
  RenderLoop& l = drawn_form_loop(target);
  ASSERT_EQ(l.form().link_text, format_invite(target));

  // The fields' middles in this window: the card, taller than the window, is kept inside it
  // at the top.
  constexpr float FIELD_X = 240, LINK_Y = 134, CODE_Y = 198;
  const Modifiers none, ctrl{.ctrl = true};
  auto click = [](float x, float y) {
    return std::vector<std::vector<GuiEvent>>{
        {gui_event::PointerMoved{x, y}, gui_event::Button{x, y, PointerButton::Primary, true, {}}},
        {gui_event::Button{x, y, PointerButton::Primary, false, {}}}};
  };
  auto key = [](GuiKey k, Modifiers m) {
    return std::vector<std::vector<GuiEvent>>{{gui_event::Key{k, true, false, m}},
                                              {gui_event::Key{k, false, false, m}}};
  };
  ShareToken other;
  other.bytes.fill(0x17);
  const std::string typed = format_direct_link(*parse_socket_addr("127.0.0.1:47001"), other);
  std::vector<std::vector<GuiEvent>> steps = click(FIELD_X, LINK_Y);
  steps.push_back({gui_event::ModifiersChanged{ctrl}});
  for (auto& turn : key(GuiKey::A, ctrl)) steps.push_back(std::move(turn));
  steps.push_back({gui_event::ModifiersChanged{none}});
  steps.push_back({gui_event::Text{typed}});
  for (auto& turn : click(FIELD_X, CODE_Y)) steps.push_back(std::move(turn));
  steps.push_back({gui_event::PointerMoved{FIELD_X + 1, CODE_Y}});
  for (auto& turn : key(GuiKey::Enter, none)) steps.push_back(std::move(turn));
  for (auto& turn : steps) {
    fake.user_input(std::move(turn));
    EXPECT_FALSE(l.turn().has_value());
  }

  const auto commands = take_commands(*shared);
  ASSERT_EQ(commands.size(), 1u);
  const auto* connect = std::get_if<CommandConnect>(&commands[0]);
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(format_invite(connect->target), typed);
  EXPECT_EQ(l.form().link_text, typed);

  set_status(*shared, StatusConnectForm{target});
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(l.turn().has_value());
  EXPECT_EQ(l.form().link_text, format_invite(target));
}

// A quick Ctrl+A reaches the window in one batch with the link typed after it, Ctrl let go
// before A as xdotool and fast typists do: the prefilled link is selected and replaced.
TEST_F(RenderLoopTest, AQuickCtrlAInOneBatchSelectsThePrefilledLink) {
  const Invite target = room_target();
  RenderLoop& l = drawn_form_loop(target);
  constexpr float FIELD_X = 240, LINK_Y = 134;
  const Modifiers none, ctrl{.ctrl = true, .command = true};
  ShareToken other;
  other.bytes.fill(0x17);
  const std::string typed = format_direct_link(*parse_socket_addr("127.0.0.1:47001"), other);
  const std::vector<std::vector<GuiEvent>> steps{
      {gui_event::PointerMoved{FIELD_X, LINK_Y}, gui_event::Button{FIELD_X, LINK_Y, PointerButton::Primary, true, {}}},
      {gui_event::Button{FIELD_X, LINK_Y, PointerButton::Primary, false, {}}},
      {gui_event::ModifiersChanged{ctrl}, gui_event::Key{GuiKey::A, true, false, ctrl}, gui_event::ModifiersChanged{none},
       gui_event::Key{GuiKey::A, false, false, none}, gui_event::Text{typed}},
  };
  for (const auto& turn : steps) {
    fake.user_input(turn);
    EXPECT_FALSE(l.turn().has_value());
  }
  // What a frame could not take waits for the next turns.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(l.turn().has_value());
  EXPECT_EQ(l.form().link_text, typed);
}

TEST_F(RenderLoopTest, ACopyTheClipboardRefusesLogsTheClipboardsOwnError) {
  const Invite target = room_target();
  RenderLoop& l = drawn_form_loop(target);
  fake.clipboard_refusal = WindowsError{5, "the clipboard is held by another program"};
  test::LogCapture log;

  // Select the link field's text and copy it.
  constexpr float FIELD_X = 240, LINK_Y = 134;
  const Modifiers none, ctrl{.ctrl = true};
  std::vector<std::vector<GuiEvent>> steps{
      {gui_event::PointerMoved{FIELD_X, LINK_Y}, gui_event::Button{FIELD_X, LINK_Y, PointerButton::Primary, true, {}}},
      {gui_event::Button{FIELD_X, LINK_Y, PointerButton::Primary, false, {}}},
      {gui_event::ModifiersChanged{ctrl}}};
  for (GuiKey k : {GuiKey::A, GuiKey::C}) {
    steps.push_back({gui_event::Key{k, true, false, ctrl}});
    steps.push_back({gui_event::Key{k, false, false, ctrl}});
  }
  steps.push_back({gui_event::ModifiersChanged{none}});
  for (auto& turn : steps) {
    fake.user_input(std::move(turn));
    EXPECT_FALSE(l.turn().has_value());
  }
  ASSERT_EQ(fake.copied, std::vector<std::string>{format_invite(target)});
  EXPECT_EQ(log.count(LogLevel::Warn, "copying: " + fake.clipboard_refusal->text()), 1u);
}

TEST_F(RenderLoopTest, ThreadEntryAlwaysPushesLeave) {
  make_loop(StatusConnectForm{});
  for (const bool fails : {false, true}) {
    const auto result = render_thread_entry(
        [&]() -> RenderResult {
          if (fails) return std::unexpected(ViewerError::message(MSG_NO_PLANE_TEXTURES));
          return {};
        },
        *shared);
    EXPECT_EQ(result.has_value(), !fails);
    const auto commands = take_commands(*shared);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<CommandLeave>(commands[0]));
  }
}

}  // namespace
}  // namespace glw
