// Every viewer page drawn into a real window in English and Chinese, saved as PNGs for people
// to look at, with the pixels that matter checked.
#include "viewer/pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "app/process_flags.hpp"
#include "media/snapshot.hpp"
#include "platform/video_presenter.hpp"
#include "support/fake_clock.hpp"
#include "ui/test_window.hpp"
#include "viewer/page_widgets.hpp"

namespace glw {
namespace {

// Every frame is drawn at 960x540, and at(), count() and bounds() index the read-back buffer by
// this same width, so pixels holds 960*540*4 = 2,073,600 bytes after a read.
constexpr std::uint32_t WIDTH = 960;
constexpr std::uint32_t HEIGHT = 540;

// The bytes are fixed at 0xA0 through 0xAF, so every run builds the same invites and draws the
// same pages into the snapshots.
ShareToken token() {
  ShareToken t;
  for (std::size_t i = 0; i < 16; ++i) t.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  return t;
}

// Only the kind is set and every other field keeps its default, so callers fill in what a case
// needs.
FailurePage page(FailurePageKind kind) {
  FailurePage p;
  p.kind = kind;
  return p;
}

struct PageCase {
  std::string name;
  ViewerStatus status;
};

// Three cases come first: the connect form, finding by room and finding direct. Then there is one
// failure case per kind k from 0 to FAILURE_PAGE_COUNT-1, named failure_k. Each field is filled,
// so whichever fields a kind shows have text.
std::vector<PageCase> page_cases() {
  const SocketAddr host = *parse_socket_addr("127.0.0.1:47000");
  std::vector<PageCase> cases;
  cases.push_back({"form", StatusConnectForm{}});
  cases.push_back({"finding_room", StatusFinding{Invite::room(token())}});
  cases.push_back({"finding_direct", StatusFinding{Invite::direct_to(host, token())}});
  for (std::uint8_t k = 0; k < FAILURE_PAGE_COUNT; ++k) {
    FailurePage p = page(static_cast<FailurePageKind>(k));
    p.host_protocol = 3;
    p.host_app = {0, 2, 0};
    p.page_address = "https://glintway.example/";
    p.detail = UNSUPPORTED_CHROMA;
    p.address = host;
    p.text = "monitor 0 is driven by Radeon (TM) RX 480 Graphics (vendor 0x1002), not an NVIDIA GPU";
    cases.push_back({"failure_" + std::to_string(k), StatusFailed{p}});
  }
  return cases;
}

class Pages : public testing::Test {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    SetEnvironmentVariableW(L"WINDIR", GLW_TEST_FAKE_WINDIR);
#endif
    std::string why;
    window = test::open_test_window(WIDTH, HEIGHT, why);
    // A skip in SetUp skips the test body, and TearDown then resets pointers that may still be
    // null.
    if (!window) GTEST_SKIP() << "no display: " << why;
    auto made = create_video_presenter(window->native());
    ASSERT_TRUE(made.has_value()) << made.error().text();
    presenter = std::move(*made);
    // The UI is built on the fixture's fake clock, so its time moves only by the 16,000 µs each
    // frame() adds.
    ui = create_window_ui(true, clock);
  }
  void TearDown() override {
    // UI_LANGUAGE is global, so English is put back here; otherwise a test run after
    // EveryPageInBothLanguages would draw in Chinese.
    UI_LANGUAGE.store(UI_ENGLISH);
    ui.reset();
    presenter.reset();
    window.reset();
  }

  // One page frame as the render thread runs it: clear to the page colour, the page, read back.
  std::optional<ViewerCommand> frame(const ViewerStatus& status, FormState& form, std::vector<GuiEvent> events = {}) {
    window->pump();
    clock.advance_us(16'000);
    // The clear colour 17/255 per channel reads back as {17, 17, 17, 255}, which the corner checks
    // and the drawn-bounds test compare against.
    EXPECT_TRUE(presenter->begin_frame({17 / 255.0f, 17 / 255.0f, 17 / 255.0f, 1}).has_value());
    std::optional<ViewerCommand> command;
    // The closure writes any command the page emits into command. A frame with no click returns
    // nullopt.
    auto out = run_ui_frame(*ui, presenter->painter(), WIDTH, HEIGHT, 1,
                            make_raw_input(WIDTH, HEIGHT, 1, ui_time(*ui), true, std::move(events)),
                            pages_frame_closure(status, form, command));
    EXPECT_TRUE(out.has_value());
    auto read = presenter->read_pixels();
    EXPECT_TRUE(read.has_value());
    if (read) pixels = std::move(*read);
    return command;
  }
  Rgba at(std::uint32_t x, std::uint32_t y) const {
    // Pixels are row-major RGBA, so (2, 2) starts at (2*960 + 2)*4 = 7688. Callers keep x below
    // WIDTH and y below HEIGHT.
    const std::size_t i = (std::size_t{y} * WIDTH + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  }
  std::size_t count(const Rgba& c) const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      // Only red, green and blue are compared, so a pixel matches whatever its alpha is.
      n += pixels[i] == c.r && pixels[i + 1] == c.g && pixels[i + 2] == c.b;
    }
    return n;
  }
  // The bounds of the pixels that pass `keep` (x0, y0, x1, y1, inclusive); x0 > x1 when none.
  template <class Keep>
  std::array<std::uint32_t, 4> bounds(Keep keep) const {
    // The start values are the far corner and the origin, so with no match x0 stays 960 and x1
    // stays 0. That is the x0 > x1 case the callers test for.
    std::array<std::uint32_t, 4> b{WIDTH, HEIGHT, 0, 0};
    for (std::uint32_t y = 0; y < HEIGHT; ++y) {
      for (std::uint32_t x = 0; x < WIDTH; ++x) {
        if (!keep(at(x, y))) continue;
        b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
      }
    }
    return b;
  }
  void save(const std::string& name) {
    // Without a snapshot directory the frame is checked but nothing is written.
    if (!snapshot_dir()) return;
    std::filesystem::create_directories(*snapshot_dir());
    ASSERT_TRUE(write_snapshot(*snapshot_dir() / (name + ".png"), WIDTH, HEIGHT, pixels).has_value());
  }

  test::FakeClock clock;
  std::unique_ptr<test::TestWindow> window;
  std::unique_ptr<VideoPresenter> presenter;
  std::unique_ptr<WindowUi> ui;
  std::vector<std::uint8_t> pixels;
};

TEST_F(Pages, EveryPageInBothLanguages) {
  for (std::uint8_t language : {UI_ENGLISH, UI_CHINESE}) {
    UI_LANGUAGE.store(language);
    for (const auto& c : page_cases()) {
      SCOPED_TRACE(c.name);
      FormState form = prefill_form_texts(std::nullopt, 0);
      // The return value of the second frame is checked: a page with no input must send no
      // command.
      frame(c.status, form);  // the card sizes itself in the first frame
      EXPECT_FALSE(frame(c.status, form).has_value());
      EXPECT_EQ(at(2, 2), (Rgba{17, 17, 17, 255}));
      EXPECT_EQ(at(WIDTH - 3, HEIGHT - 3), (Rgba{17, 17, 17, 255}));
      // 10,000 pixels is about 1.9% of the 518,400 in the window, enough to show a card was drawn.
      EXPECT_GT(count(PAGE_CARD_FILL), 10'000u) << "the card";
      save(c.name + (language == UI_CHINESE ? "_zh" : "_en"));
    }
  }
}

// The card is its fill, corner radius and outline on the page: nothing of it reaches past its
// own rectangle (no shadow darkens the page around it).
TEST_F(Pages, NothingIsDrawnAroundTheCard) {
  for (const auto& c : page_cases()) {
    SCOPED_TRACE(c.name);
    FormState form = prefill_form_texts(std::nullopt, 0);
    frame(c.status, form);
    frame(c.status, form);
    const auto card = bounds([](Rgba p) { return p == PAGE_CARD_FILL; });
    // card[0] < card[2] holds only if at least one card-fill pixel was found, so an empty result
    // stops the case here.
    ASSERT_LT(card[0], card[2]) << "no card";
    const auto drawn = bounds([](Rgba p) { return p != Rgba{17, 17, 17, 255}; });
    // The rounded corners' anti-aliased edge may take one more pixel.
    EXPECT_GE(drawn[0] + 1, card[0]) << "left of the card";
    EXPECT_GE(drawn[1] + 1, card[1]) << "above the card";
    EXPECT_LE(drawn[2], card[2] + 1) << "right of the card";
    EXPECT_LE(drawn[3], card[3] + 1) << "below the card";
  }
}

TEST_F(Pages, BadFormShowsTheErrorLineAndSendsNothing) {
  // Glyph edges blend into the card; the strokes' cores carry the error colour.
  auto error_pixels = [this] {
    // A pixel counts when each channel is within 12 of (252, 67, 46).
    std::size_t red = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      red += std::abs(pixels[i] - 252) <= 12 && std::abs(pixels[i + 1] - 67) <= 12 && std::abs(pixels[i + 2] - 46) <= 12;
    }
    return red;
  };
  FormState form = prefill_form_texts(std::nullopt, 2500);
  // A bare address with nothing else is what submit_connect_form is expected to reject.
  form.link_text = "192.0.2.7";
  const ViewerStatus status = StatusConnectForm{};
  frame(status, form);
  frame(status, form);
  EXPECT_EQ(error_pixels(), 0u);
  // After this call the next frames must show the error line, so the rejection is expected to
  // leave the error in form.
  EXPECT_FALSE(submit_connect_form(form).has_value());
  // Two frames again, as for a new page, before the pixels are counted.
  frame(status, form);
  EXPECT_FALSE(frame(status, form).has_value());
  EXPECT_GT(error_pixels(), 20u);
  save("form_error_en");
}

TEST_F(Pages, PrimaryButtonClickSends) {
  // "Try again" on the host-full page sits at the row's start; find it by its accent fill.
  FailurePage p = page(FailurePageKind::NoPath);
  const ViewerStatus status = StatusFailed{p};
  FormState form;
  frame(status, form);
  frame(status, form);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> accent;
  // The rows are scanned from the top and stop at the first accent pixel, which is the fill's
  // top-left corner. Moving 6 pixels right and down puts the pointer inside the button.
  for (std::uint32_t y = 0; y < HEIGHT && !accent; ++y) {
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
      if (at(x, y) == ACCENT_DARK) {
        accent = {{x + 6, y + 6}};
        break;
      }
    }
  }
  ASSERT_TRUE(accent.has_value());
  const float x = static_cast<float>(accent->first);
  const float y = static_cast<float>(accent->second);
  // Move, press and release go in separate frames, as a person makes them. Only the release frame
  // is expected to return the command.
  frame(status, form, {gui_event::PointerMoved{x, y}});
  frame(status, form, {gui_event::Button{x, y, PointerButton::Primary, true, {}}});
  auto command = frame(status, form, {gui_event::Button{x, y, PointerButton::Primary, false, {}}});
  ASSERT_TRUE(command.has_value());
  EXPECT_TRUE(std::holds_alternative<CommandTryAgain>(*command));
}

}  // namespace
}  // namespace glw
