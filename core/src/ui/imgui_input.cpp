/*
 * Translates GuiEvents into ImGui's IO fields: install_key_map points ImGui's named keys at GuiKey
 * slots of io.KeysDown, and apply_events writes events into io in order until one would be lost.
 * ImGui samples KeysDown and MouseDown once per frame, so a second change of the same key or
 * button, a paste after V changed, or a modifier change after a press stops the run, and the
 * caller offers the unapplied tail again next frame.
 */
#include "ui/imgui_input.hpp"

#include <bitset>
#include <cfloat>

namespace glw {
namespace {

// GuiKey values serve directly as KeysDown slots, so the key map and apply_events agree on
// indices.
int key_index(GuiKey key) { return static_cast<int>(key); }

// One lambda per event kind, combined into a single callable for std::visit.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

void set_modifiers(ImGuiIO& io, const Modifiers& m) {
  // Both ctrl and command count as ImGui's Ctrl, so shortcuts such as Ctrl+C fire for either;
  // mac_cmd goes to Super.
  io.KeyCtrl = m.ctrl || m.command;
  io.KeyShift = m.shift;
  io.KeyAlt = m.alt;
  io.KeySuper = m.mac_cmd;
}

// Compares as set_modifiers would write, so ctrl swapped for command alone is no change.
bool changes_modifiers(const ImGuiIO& io, const Modifiers& m) {
  return io.KeyCtrl != (m.ctrl || m.command) || io.KeyShift != m.shift || io.KeyAlt != m.alt || io.KeySuper != m.mac_cmd;
}

}  // namespace

// Only these ImGui keys are mapped; the letters are those ImGui's text fields use for select all,
// copy, paste, cut, redo and undo, and keypad Enter shares the Enter slot.
void install_key_map(ImGuiIO& io) {
  io.KeyMap[ImGuiKey_Tab] = key_index(GuiKey::Tab);
  io.KeyMap[ImGuiKey_LeftArrow] = key_index(GuiKey::ArrowLeft);
  io.KeyMap[ImGuiKey_RightArrow] = key_index(GuiKey::ArrowRight);
  io.KeyMap[ImGuiKey_UpArrow] = key_index(GuiKey::ArrowUp);
  io.KeyMap[ImGuiKey_DownArrow] = key_index(GuiKey::ArrowDown);
  io.KeyMap[ImGuiKey_PageUp] = key_index(GuiKey::PageUp);
  io.KeyMap[ImGuiKey_PageDown] = key_index(GuiKey::PageDown);
  io.KeyMap[ImGuiKey_Home] = key_index(GuiKey::Home);
  io.KeyMap[ImGuiKey_End] = key_index(GuiKey::End);
  io.KeyMap[ImGuiKey_Insert] = key_index(GuiKey::Insert);
  io.KeyMap[ImGuiKey_Delete] = key_index(GuiKey::Delete);
  io.KeyMap[ImGuiKey_Backspace] = key_index(GuiKey::Backspace);
  io.KeyMap[ImGuiKey_Space] = key_index(GuiKey::Space);
  io.KeyMap[ImGuiKey_Enter] = key_index(GuiKey::Enter);
  io.KeyMap[ImGuiKey_Escape] = key_index(GuiKey::Escape);
  io.KeyMap[ImGuiKey_KeyPadEnter] = key_index(GuiKey::Enter);
  io.KeyMap[ImGuiKey_A] = key_index(GuiKey::A);
  io.KeyMap[ImGuiKey_C] = key_index(GuiKey::C);
  io.KeyMap[ImGuiKey_V] = key_index(GuiKey::V);
  io.KeyMap[ImGuiKey_X] = key_index(GuiKey::X);
  io.KeyMap[ImGuiKey_Y] = key_index(GuiKey::Y);
  io.KeyMap[ImGuiKey_Z] = key_index(GuiKey::Z);
}

std::size_t apply_events(ImGuiIO& io, std::span<const GuiEvent> events, std::string& paste) {
  // A key's or button's bit is set once it changed during this call.
  std::bitset<static_cast<std::size_t>(GuiKey::Count)> keys_changed;
  std::bitset<POINTER_BUTTON_COUNT> buttons_changed;
  // A press is seen with the modifiers of the frame: once a key or button went down, a
  // change of the modifiers (Ctrl let go right after A) waits for the next frame.
  bool pressed = false;
  std::size_t applied = 0;
  for (const GuiEvent& event : events) {
    bool stop = false;
    std::visit(
        Overload{
            [&](const gui_event::Focus& e) { io.AddFocusEvent(e.gained); },
            [&](const gui_event::ModifiersChanged& e) {
              if (pressed && changes_modifiers(io, e.modifiers)) {
                stop = true;
                return;
              }
              set_modifiers(io, e.modifiers);
            },
            [&](const gui_event::Key& e) {
              const int k = key_index(e.key);
              if (pressed && changes_modifiers(io, e.modifiers)) {
                stop = true;
                return;
              }
              // A repeat, or a press of a key already down, is no change and passes; press A then
              // release A: the press applies, the release stops the run.
              if (io.KeysDown[k] != e.pressed) {
                if (keys_changed.test(static_cast<std::size_t>(k))) {
                  stop = true;
                  return;
                }
                keys_changed.set(static_cast<std::size_t>(k));
                pressed = pressed || e.pressed;
              }
              set_modifiers(io, e.modifiers);
              io.KeysDown[k] = e.pressed;
            },
            [&](const gui_event::Copy&) {},
            [&](const gui_event::Cut&) {},
            [&](const gui_event::Paste& e) {
              // The text goes with the V press queued after it: when V already changed in
              // this frame, both wait for the next one.
              if (keys_changed.test(static_cast<std::size_t>(key_index(GuiKey::V)))) {
                stop = true;
                return;
              }
              // When several pastes apply in one frame, the last one's text is kept.
              paste = e.text;
            },
            [&](const gui_event::Text& e) { io.AddInputCharactersUTF8(e.utf8.c_str()); },
            [&](const gui_event::PointerMoved& e) { io.MousePos = ImVec2(e.x, e.y); },
            [&](const gui_event::Button& e) {
              const auto b = static_cast<std::size_t>(e.button);
              if (io.MouseDown[b] != e.pressed) {
                if (buttons_changed.test(b)) {
                  stop = true;
                  return;
                }
                buttons_changed.set(b);
                pressed = pressed || e.pressed;
              }
              // A button event also moves the pointer, so a click is hit-tested where it happened.
              io.MousePos = ImVec2(e.x, e.y);
              io.MouseDown[b] = e.pressed;
            },
            [&](const gui_event::PointerGone&) { io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX); },
            [&](const gui_event::Wheel& e) {
              // Wheel steps add up within a frame and never stop the run.
              io.MouseWheel += e.dy;
              io.MouseWheelH += e.dx;
            },
        },
        event);
    // The stopping event is not counted, so it heads the events carried to the next frame.
    if (stop) break;
    ++applied;
  }
  return applied;
}

}  // namespace glw
