/*
 * Runs one ImGui context per window through a full frame. WindowUi owns the context, both styles,
 * the baked fonts and the font texture id. run_ui_frame makes that context current and restores
 * the caller's on exit. It rebakes fonts when the language or pixels per point changed, applies
 * input (keeping back what apply_events stops at for the next frame), runs the contents, then
 * turns ImGui's draw lists into MeshLists for PaintBuilder and the painter. The repaint delay
 * combines the contents' request with quick frames, carried input and held buttons, and DrawPace
 * turns it into the owner's next draw time.
 */
#include "ui/frame_runner.hpp"

#include <algorithm>

#include <imgui_internal.h>

#include "app/process_flags.hpp"
#include "platform/clock.hpp"
#include "texts/texts.hpp"
#include "ui/imgui_input.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace glw {
namespace {

// An idle window is drawn again at least once a second: deadline_us caps any wait at this, so a
// missing or longer repaint delay still gives one frame per second.
constexpr std::uint64_t IDLE_FRAME_US = 1'000'000;

// collect_lists reads ImDrawVert buffers as GuiVertex spans without copying, which only holds
// while both have the same size and field offsets; mesh.indices takes IdxBuffer.Data as 32-bit
// indices, hence the ImDrawIdx size check.
static_assert(sizeof(ImDrawVert) == sizeof(GuiVertex));
static_assert(offsetof(ImDrawVert, pos) == offsetof(GuiVertex, x));
static_assert(offsetof(ImDrawVert, uv) == offsetof(GuiVertex, u));
static_assert(offsetof(ImDrawVert, col) == offsetof(GuiVertex, rgba));
static_assert(sizeof(ImDrawIdx) == 4);

// Checked on every bake_if_needed call, so a language switch is noticed even without reload_fonts.
bool chinese_language() { return UI_LANGUAGE.load(std::memory_order_relaxed) == UI_CHINESE; }

// Fills `lists` from ImGui's draw data, reusing the entries (and their command vectors) of
// earlier frames.
void collect_lists(const ImDrawData* data, std::vector<MeshList>& lists) {
  // Null draw data gives zero lists. The resize and then the erase leave lists exactly count long
  // while keeping existing entries, so their command vectors keep their capacity from frame to
  // frame.
  const int count = data == nullptr ? 0 : data->CmdListsCount;
  if (lists.size() < static_cast<std::size_t>(count)) lists.resize(static_cast<std::size_t>(count));
  lists.erase(lists.begin() + count, lists.end());
  for (int n = 0; n < count; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    MeshList& mesh = lists[static_cast<std::size_t>(n)];
    mesh.commands.clear();
    // The spans borrow ImGui's own buffers, so they are read within the same run_ui_frame that
    // filled them.
    mesh.vertices = {reinterpret_cast<const GuiVertex*>(list->VtxBuffer.Data), static_cast<std::size_t>(list->VtxBuffer.Size)};
    mesh.indices = {list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size)};
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      // Commands with a user callback carry no mesh to draw and are skipped.
      if (cmd.UserCallback != nullptr) continue;
      MeshCommand command;
      // Clip rects come in ImGui's display space; subtracting DisplayPos makes them relative to
      // the window, e.g. ClipRect.x 110 with DisplayPos.x 10 gives 100.
      command.clip[0] = cmd.ClipRect.x - data->DisplayPos.x;
      command.clip[1] = cmd.ClipRect.y - data->DisplayPos.y;
      command.clip[2] = cmd.ClipRect.z - data->DisplayPos.x;
      command.clip[3] = cmd.ClipRect.w - data->DisplayPos.y;
      command.texture = cmd.GetTexID();
      // Each command's indices count from vertex_offset, which ImGui uses because the constructor
      // sets RendererHasVtxOffset.
      command.vertex_offset = cmd.VtxOffset;
      command.first_index = cmd.IdxOffset;
      command.index_count = cmd.ElemCount;
      mesh.commands.push_back(command);
    }
  }
}

// Any mouse button or GuiKey still down keeps frames coming every HELD_REPAINT_US, so drags and
// ImGui's time-based key repeat advance without new events.
bool anything_held(const ImGuiIO& io) {
  for (bool down : io.MouseDown) {
    if (down) return true;
  }
  // Keys sit in KeysDown at their GuiKey value, so only the first GuiKey::Count slots are ever
  // set.
  for (int k = 0; k < static_cast<int>(GuiKey::Count); ++k) {
    if (io.KeysDown[k]) return true;
  }
  return false;
}

}  // namespace

// Keeps the smallest delay asked for: 50000 then 16000 leaves 16000, and a later 100000 changes
// nothing.
void UiFrame::request_repaint_after(std::uint64_t delay_us) {
  requested_ = requested_ ? std::min(*requested_, delay_us) : delay_us;
}

WindowUi::WindowUi(bool dark, Clock& clock, std::function<FontDefinitions(bool)> fonts)
    : dark_(dark), clock_(clock), start_us_(clock_.now_us()), load_fonts_(std::move(fonts)) {
  // The new context is made current only for setup; the caller's context is restored at the end.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // No ini or log file, so nothing of this UI is written to disk.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigInputTextCursorBlink = false;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  // Clipboard calls reach this WindowUi through ClipboardUserData: copies are kept for the frame's
  // output, and pastes read the text of this frame's Paste event.
  io.SetClipboardTextFn = &WindowUi::set_clipboard;
  io.GetClipboardTextFn = &WindowUi::get_clipboard;
  io.ClipboardUserData = this;
  install_key_map(io);
  // Both styles are built once; set_dark then only copies one into the context.
  apply_style(light_style_, false);
  apply_style(dark_style_, true);
  ImGui::GetStyle() = dark_ ? dark_style_ : light_style_;
  ImGui::SetCurrentContext(previous);
}

WindowUi::~WindowUi() { ImGui::DestroyContext(context_); }

void WindowUi::set_dark(bool dark) {
  dark_ = dark;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context_);
  ImGui::GetStyle() = dark_ ? dark_style_ : light_style_;
  ImGui::SetCurrentContext(previous);
}

void WindowUi::set_clipboard(void* user, const char* text) {
  auto* ui = static_cast<WindowUi*>(user);
  // The first copy of a frame wins; later ones are dropped.
  if (!ui->copied_) ui->copied_ = std::string(text != nullptr ? text : "");
}

// paste_ is cleared after Render, so a paste in a frame without a Paste event gets an empty
// string.
const char* WindowUi::get_clipboard(void* user) { return static_cast<WindowUi*>(user)->paste_.c_str(); }

// Definitions reload only when stale (first frame, reload_fonts, language switch); the atlas
// rebakes then or when pixels per point changed, e.g. moving from 1.0 to 1.5 rebakes the same
// definitions at 1.5 times the pixel sizes.
void WindowUi::bake_if_needed(float pixels_per_point, GuiTextureChanges& changes) {
  const bool chinese = chinese_language();
  if (definitions_chinese_ != chinese) fonts_stale_ = true;
  if (!fonts_stale_ && baked_.pixels_per_point == pixels_per_point) return;
  if (fonts_stale_) {
    definitions_ = load_fonts_ ? load_fonts_(chinese) : load_font_definitions(chinese);
    definitions_chinese_ = chinese;
    fonts_stale_ = false;
  }
  ImGuiIO& io = ImGui::GetIO();
  baked_ = bake_fonts(*io.Fonts, definitions_, pixels_per_point, chinese);
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  // The atlas is built into RGBA here, copied into a texture change and then dropped on ImGui's
  // side with ClearTexData; from then on only the painter holds the image.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  GuiTextureChange image;
  // Each bake gets a new id and the old one is queued for freeing in the same changes, so the
  // painter swaps textures within one batch.
  image.id = next_texture_++;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  // Four bytes per pixel: a 1024 x 512 atlas copies 2,097,152 bytes.
  image.rgba.assign(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  image.filter = TextureFilter::Linear;
  io.Fonts->ClearTexData();
  io.Fonts->SetTexID(image.id);
  if (font_texture_ != 0) changes.frees.push_back(font_texture_);
  font_texture_ = image.id;
  changes.sets.push_back(std::move(image));
  io.FontDefault = baked_.font(TextStyle::Body);
  // ImGui lays out in points, so scaling by 1/ppp draws a 14-point font baked at 21 pixels (ppp
  // 1.5) 14 units high, one texel per pixel.
  io.FontGlobalScale = 1.0f / pixels_per_point;
}

std::unique_ptr<WindowUi> create_window_ui(bool dark, Clock& clock, std::function<FontDefinitions(bool)> fonts) {
  return std::make_unique<WindowUi>(dark, clock, std::move(fonts));
}

// Only marks the fonts stale; bake_if_needed loads them at the next frame.
void reload_fonts(WindowUi& ui) { ui.fonts_stale_ = true; }

double ui_time(const WindowUi& ui) {
  const std::uint64_t now = ui.now_us();
  // A reading before the start gives 0 instead of a wrapped unsigned difference.
  if (now < ui.start_us()) return 0;
  return static_cast<double>(now - ui.start_us()) / 1e6;
}

CursorKind cursor_for(ImGuiMouseCursor cursor) {
  switch (cursor) {
    case ImGuiMouseCursor_None: return CursorKind::Hidden;
    case ImGuiMouseCursor_TextInput: return CursorKind::IBeam;
    case ImGuiMouseCursor_ResizeNS: return CursorKind::SizeNS;
    case ImGuiMouseCursor_ResizeEW: return CursorKind::SizeWE;
    case ImGuiMouseCursor_Hand: return CursorKind::Hand;
    case ImGuiMouseCursor_NotAllowed: return CursorKind::No;
    default: return CursorKind::Arrow;  // arrow, move, the diagonal resizes
  }
}

std::expected<FrameOutput, DeviceError> run_ui_frame(WindowUi& ui, GuiPainter& painter, std::uint32_t width,
                                                     std::uint32_t height, float pixels_per_point, RawInput input,
                                                     const UiContents& contents) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ui.context_);
  // The guard restores the caller's context on every return, the painter-error return included.
  struct Restore {
    ImGuiContext* context;
    ~Restore() { ImGui::SetCurrentContext(context); }
  } restore{previous};

  // A zero or negative scale counts as 1, keeping pixel sizes and 1/ppp finite.
  const float ppp = pixels_per_point > 0 ? pixels_per_point : 1;
  GuiTextureChanges changes;
  ui.bake_if_needed(ppp, changes);

  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(input.screen_width, input.screen_height);
  io.DisplayFramebufferScale = ImVec2(ppp, ppp);
  // The first frame, or a time not after the last, gets 1/60 s, as ImGui expects a positive
  // DeltaTime.
  io.DeltaTime = ui.last_time_ < 0 || input.time <= ui.last_time_ ? 1.0f / 60.0f
                                                                 : static_cast<float>(input.time - ui.last_time_);
  ui.last_time_ = input.time;

  // Input kept back from the last frame comes first.
  std::vector<GuiEvent> events = std::move(ui.carried_);
  // A moved-from vector is only valid, not known empty; clear makes it empty before it takes this
  // frame's leftovers.
  ui.carried_.clear();
  for (GuiEvent& event : input.events) events.push_back(std::move(event));
  // apply_events reports how many leading events it took; the rest are carried. E.g. a press and
  // release of one button together: the press applies now and the release waits a frame, so ImGui
  // sees the click.
  const std::size_t applied = apply_events(io, events, ui.paste_);
  ui.carried_.assign(std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(applied)),
                     std::make_move_iterator(events.end()));
  if (!events.empty()) ui.fast_frames_ = 2;

  // Cleared before the contents run, so the first copy they make is the one reported.
  ui.copied_.reset();
  ImGui::NewFrame();
  // Comparing the popup stack depth before and after the contents tells whether a popup opened
  // this frame.
  const int popups_before = GImGui->OpenPopupStack.Size;
  UiFrame frame(ui.baked_, ui.dark_, ui.definitions_.chinese_shown);
  {
    // No Chinese font: the warning promised English, and the font would draw only boxes.
    const EnglishOnly english(!ui.definitions_.chinese_shown);
    if (contents) contents(frame);
  }
  if (GImGui->OpenPopupStack.Size > popups_before) ui.fast_frames_ = 2;
  draw_window_shadows(ui.dark_);
  ImGui::Render();
  // A paste event's text serves its own frame only: ImGui also pastes on a Ctrl+V that
  // brought no text (an image on the clipboard) and on Shift+Insert.
  ui.paste_.clear();

  // Read right after Render, while ImGui's buffers still hold this frame.
  collect_lists(ImGui::GetDrawData(), ui.lists_);
  const GuiPaintBatch batch =
      ui.builder_.build(width, height, ppp, ui.lists_, changes, ui.now_us() / 1000);
  if (auto painted = painter.paint(batch); !painted) return std::unexpected(painted.error());

  FrameOutput output;
  output.copied_text = std::move(ui.copied_);
  // Moving out of an optional leaves it holding an empty string; reset makes it empty again.
  ui.copied_.reset();
  // The delay starts at the contents' request, and each rule below can only shorten it.
  std::optional<std::uint64_t> delay = frame.requested();
  const auto sooner = [&](std::uint64_t us) { delay = delay ? std::min(*delay, us) : us; };
  if (ui.fast_frames_ > 0) {
    // ImGui settles hover and shows a new popup one frame later: draw twice more at once.
    --ui.fast_frames_;
    sooner(0);
  }
  if (!ui.carried_.empty()) sooner(0);
  if (anything_held(io)) sooner(HELD_REPAINT_US);
  output.repaint_delay_us = delay;
  output.cursor = cursor_for(ImGui::GetMouseCursor());
  return output;
}

// Draws at once on a request or before any frame was drawn; otherwise only once now reaches the
// deadline.
bool DrawPace::due(std::uint64_t now_us, bool repaint_requested) const {
  if (repaint_requested || !last_start_) return true;
  const auto deadline = deadline_us();
  return deadline && now_us >= *deadline;
}

void DrawPace::drawn(std::uint64_t start_us, std::optional<std::uint64_t> repaint_delay_us) {
  last_start_ = start_us;
  delay_ = repaint_delay_us;
}

// E.g. a start at 5,000,000 us with delay 33,000 gives 5,033,000; no delay gives 6,000,000; a
// 2,000,000 delay is capped at 6,000,000.
std::optional<std::uint64_t> DrawPace::deadline_us() const {
  if (!last_start_) return std::nullopt;
  std::uint64_t wait = IDLE_FRAME_US;
  if (delay_) wait = std::min(wait, *delay_);
  return *last_start_ + wait;
}

}  // namespace glw
