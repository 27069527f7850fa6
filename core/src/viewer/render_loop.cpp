/*
 * Runs the render thread's turns until one yields a result. Each turn first takes the window's
 * requests: close, a raised process stop or Esc in a window queues Leave and ends the loop, and an
 * ended session also ends it. The turn then answers a pending plane request with newly made plane
 * slots and applies a resize. It then reads the status: while watching, it takes the newest
 * decoded slot, draws it and the overlay, and presents. Otherwise it draws the current page
 * through the GUI. RenderPolicy decides when a frame is drawn, how long to wait and when the form
 * is refilled.
 */
#include "viewer/render_loop.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "media/snapshot.hpp"
#include "viewer/overlay.hpp"
#include "viewer/pages.hpp"

namespace glw {
namespace {

// The pages' background: an opaque dark grey with 17/255 in each channel.
constexpr std::array<float, 4> PAGE_CLEAR{17 / 255.0f, 17 / 255.0f, 17 / 255.0f, 1};

// Returns a pointer only when the connect form shows and carries a target, so callers can
// dereference it without checking further.
const std::optional<Invite>* form_target(const ViewerStatus& status) {
  const auto* form = std::get_if<StatusConnectForm>(&status);
  return form != nullptr && form->target ? &form->target : nullptr;
}

std::optional<FailurePageKind> page_kind(const ViewerStatus& status) {
  const auto* failed = std::get_if<StatusFailed>(&status);
  return failed != nullptr ? std::optional(failed->page.kind) : std::nullopt;
}

}  // namespace

RenderLoop::RenderLoop(RenderLoopParts parts) : parts_(std::move(parts)) {
  if (!parts_.presenter.tearing()) GLW_WARN("tearing presents are unavailable; every frame waits for vsync");
  const ViewerStatus first = read_status(parts_.shared);
  // An unreadable file shows the defaults (and is never saved over).
  const Settings settings = parts_.settings.load ? parts_.settings.load().value_or(Settings{}) : Settings{};
  const auto* target = form_target(first);
  // The form opens with the first status's target and the saved bitrate cap; the defaults are used
  // when there are no settings.
  form_ = prefill_form_texts(target != nullptr ? *target : std::nullopt, settings.max_bitrate_kbps);
}

void RenderLoop::switch_full_screen(bool on) {
  parts_.window.set_full_screen(on);
  GLW_INFO("{}", on ? "full screen" : "windowed");
  // Switching changes the window size, so the form is laid out and filled again.
  policy_.want_form_refill();
}

std::optional<RenderResult> RenderLoop::turn() {
  const RenderWindowRequests requests = parts_.window.take_requests();
  if (requests.close) {
    GLW_INFO("window closed");
    push_command(parts_.shared, CommandLeave{});
    return RenderResult{};
  }
  // The session has already ended, so the loop stops without queuing a command.
  if (parts_.shared.session_ended.load(std::memory_order_acquire) != 0) return RenderResult{};
  if (parts_.shared.process_stop != nullptr && parts_.shared.process_stop->load(std::memory_order_acquire) != 0) {
    push_command(parts_.shared, CommandLeave{});
    return RenderResult{};
  }
  // `windowed()` being true means this switch turns full screen on; otherwise it returns to a
  // window.
  if (requests.toggle_full_screen) switch_full_screen(parts_.window.windowed());
  if (requests.escape) {
    // `escape_action` chooses between closing the viewer and only leaving full screen.
    if (escape_action(parts_.window.windowed()) == ViewerWindowAction::Close) {
      GLW_INFO("Esc: closing");
      push_command(parts_.shared, CommandLeave{});
      return RenderResult{};
    }
    switch_full_screen(false);
  }
  if (auto request = take_plane_request(parts_.shared)) {
    auto made = parts_.presenter.create_plane_slots(request->width, request->height, PLANE_SLOT_COUNT);
    try {
      if (made) {
        // On success `planes_` keeps the new set; on failure it is reset so no slots of an older
        // size stay in use. The policy hears of the new set in both cases.
        planes_ = *made;
        request->reply->set_value(*made);
      } else {
        planes_.reset();
        request->reply->set_value(std::unexpected(ViewerError::from_device(made.error())));
      }
    } catch (const std::future_error&) {
      // The session gave up waiting: the answer is dropped.
    }
    policy_.new_plane_set();
  }
  // Cleared every turn, so only a resize taken in this turn forces a video redraw.
  watching_resized_ = false;
  if (requests.resized) {
    const std::pair before{parts_.presenter.width(), parts_.presenter.height()};
    if (auto resized = parts_.presenter.resize(requests.resized->first, requests.resized->second); !resized) {
      return RenderResult(std::unexpected(ViewerError::from_device(resized.error())));
    }
    // Every expose (X) and every restore from minimised (Windows) comes as a resize of the
    // same size: it redraws, but only a new size refills the form.
    watching_resized_ = true;
    if (std::pair{parts_.presenter.width(), parts_.presenter.height()} != before) {
      policy_.want_form_refill();
    } else {
      policy_.want_repaint();
    }
  }
  // The window asks for a repaint on every key, character and mouse event: that draws a page
  // frame, but only a status change, a new size or a full-screen switch refills the form.
  window_repaint_ = requests.repaint;

  // Read after the requests above, so this turn draws what the session reported most recently.
  const ViewerStatus status = read_status(parts_.shared);
  if (const auto* watching = std::get_if<StatusWatching>(&status)) {
    // The page after a watch is drawn at once, and a form it shows is filled afresh.
    policy_.want_form_refill();
    // A new watch is recognised by its record's address, and the policy starts over for it.
    if (watching->stream != stream_) {
      stream_ = watching->stream;
      policy_.adopt_stream();
    }
    return watching_turn(watching_resized_);
  }
  // Dropping the reference here means a finished watch's record no longer lives on in the render
  // thread.
  stream_.reset();
  parts_.window.set_cursor(CursorKind::Arrow);
  // The refill flag is consumed even when the status has no target, so a later target waits for
  // the next refill request.
  if (const auto* target = form_target(status); policy_.take_form_refill() && target != nullptr) {
    refill_form_target(form_, **target);
  }
  return page_turn(status);
}

std::optional<RenderResult> RenderLoop::present() {
  if (auto shown = parts_.presenter.present(); !shown) {
    return RenderResult(std::unexpected(ViewerError::from_device(shown.error())));
  }
  return std::nullopt;
}

void RenderLoop::push_page_command(const ViewerCommand& command) {
  if (const auto* connect = std::get_if<CommandConnect>(&command); connect != nullptr) {
    // The cap is saved before the command is queued, so a connect keeps the cap the user typed.
    const std::uint32_t saved = saved_bitrate_cap(connect->bitrate_cap_kbps);
    save_changed_setting(parts_.settings, "the bitrate cap", [&](Settings& s) { s.max_bitrate_kbps = saved; });
  }
  push_command(parts_.shared, command);
}

std::optional<RenderResult> RenderLoop::page_turn(const ViewerStatus& status) {
  // Without a repaint request or an expired GUI delay, the turn only waits.
  if (policy_.page_frame_due(window_repaint_, now())) {
    const std::uint32_t w = parts_.presenter.width();
    const std::uint32_t h = parts_.presenter.height();
    const float ppp = parts_.window.pixels_per_point();
    auto events = parts_.window.take_input();
    RawInput input = make_raw_input(w, h, ppp, ui_time(parts_.ui), true, events ? std::move(*events) : std::vector<GuiEvent>{});
    if (auto begun = parts_.presenter.begin_frame(PAGE_CLEAR); !begun) {
      return RenderResult(std::unexpected(ViewerError::from_device(begun.error())));
    }
    std::optional<ViewerCommand> command;
    auto frame = run_ui_frame(parts_.ui, parts_.presenter.painter(), w, h, ppp, std::move(input),
                              pages_frame_closure(status, form_, command));
    if (!frame) return RenderResult(std::unexpected(ViewerError::from_device(frame.error())));
    // A snapshot is skipped for a zero-sized window, and a failure to read or write it is only
    // logged.
    if (RenderPolicy::snapshot_wanted(parts_.snapshot.has_value(), true) && w != 0 && h != 0) {
      auto pixels = parts_.presenter.read_pixels();
      if (!pixels) {
        GLW_WARN("GLW_SNAPSHOT: {}", pixels.error().text());
      } else if (auto written = write_snapshot(*parts_.snapshot, w, h, *pixels); !written) {
        GLW_WARN("GLW_SNAPSHOT: {}", written.error().text);  // the error names the file
      }
    }
    if (auto failed = present()) return failed;
    parts_.window.set_cursor(frame->cursor);
    if (frame->copied_text) {
      if (auto put = parts_.window.set_clipboard_text(*frame->copied_text); !put) {
        GLW_WARN("copying: {}", put.error().text());
      }
    }
    policy_.page_frame_ran(now(), frame->repaint_delay_us);
    // The GUI sizes a new page's card from its previous frame: a page that just changed gets a
    // second frame at once, so what stays on screen is never the half-sized first one.
    const std::optional<FailurePageKind> kind = page_kind(status);
    // For example, going from a Failed page of one kind to another kind, or from Finding to
    // Failed, asks for one more frame straight away.
    if (status.index() != shown_status_index_ || kind != shown_page_kind_) policy_.want_repaint();
    shown_status_index_ = status.index();
    shown_page_kind_ = kind;
    if (command) push_page_command(*command);
  }
  // A status change during the wait counts as a reason to refill the form on the next frame.
  if (parts_.window.wait(policy_.page_wait_ms(now()), parts_.shared.status_event, nullptr)) policy_.want_form_refill();
  return std::nullopt;
}

void RenderLoop::handle_overlay_action(const OverlayAction& action) {
  if (std::holds_alternative<OverlayToggleMute>(action)) {
    parts_.shared.mute->store(!parts_.shared.mute->load());
  } else if (const auto* volume = std::get_if<OverlaySetVolume>(&action)) {
    parts_.shared.volume->store(volume->volume);
    // Raising the volume above zero unmutes; setting it to zero leaves the mute state as it was.
    if (volume->volume > 0) parts_.shared.mute->store(false);
    if (volume->commit) {
      save_changed_setting(parts_.settings, "the volume", [&](Settings& s) { s.volume = volume->volume; });
    }
  } else if (std::holds_alternative<OverlayToggleStats>(action)) {
    policy_.toggle_stats();
  } else if (std::holds_alternative<OverlayToggleFullScreen>(action)) {
    switch_full_screen(parts_.window.windowed());
  } else if (std::holds_alternative<OverlayLeave>(action)) {
    // Cancel raises only the stop flag, so the watch ends but the viewer stays open, unlike Leave.
    push_command(parts_.shared, CommandCancel{});
  }
}

std::optional<RenderResult> RenderLoop::watching_turn(bool resized) {
  StreamShared& stream = *stream_;
  std::optional<std::vector<GuiEvent>> input;
  if (auto taken = parts_.window.take_input()) {
    for (const GuiEvent& e : *taken) {
      // Pointer motion and buttons keep the bar and cursor awake. Ctrl+Shift+S toggles the
      // statistics only on its first press, not on key repeats.
      if (std::holds_alternative<gui_event::PointerMoved>(e) || std::holds_alternative<gui_event::Button>(e)) {
        policy_.pointer_activity(now());
      } else if (const auto* key = std::get_if<gui_event::Key>(&e);
                 key != nullptr && key->pressed && !key->repeat && key->key == GuiKey::S && key->modifiers.ctrl &&
                 key->modifiers.shift) {
        policy_.toggle_stats();
      }
    }
    // Input is kept only when events arrived, so `should_draw` sees input only when there was
    // some.
    if (!taken->empty()) input = std::move(taken);
  }
  const std::optional<TextId> notice = policy_.notice_text(stream.notice.load(std::memory_order_relaxed), now());
  const bool bar = policy_.bar_visible(now());
  parts_.window.set_cursor(policy_.watching_cursor(now(), parts_.window.windowed()));
  const bool overlay = policy_.overlay_wanted(notice.has_value(), now());

  bool fresh = false;
  // The wait ends on a new decoded frame or a status change. The presenter's frame slot is then
  // awaited briefly, and the shown slot is handed back in exchange for the fresh one.
  if (parts_.window.wait(policy_.watching_wait_ms(overlay, now()), stream.frame_ready, &parts_.shared.status_event)) {
    parts_.presenter.wait_for_frame_slot(50);
    if (auto taken = take_plane_slot(stream, policy_.shown_slot())) {
      policy_.set_shown_slot(*taken);
      fresh = true;
    }
  }
  if (!policy_.should_draw({fresh, overlay, input.has_value(), resized, now()})) return std::nullopt;

  const std::uint8_t slot = policy_.shown_slot();
  // A slot number outside the three plane slots draws with size 0x0.
  const std::uint32_t size = slot < PLANE_SLOT_COUNT ? stream.slot_sizes[slot].load(std::memory_order_acquire) : 0;
  if (auto drawn = parts_.presenter.draw_video(slot, size >> 16, size & 0xFFFF); !drawn) {
    return RenderResult(std::unexpected(ViewerError::from_device(drawn.error())));
  }
  if (overlay) {
    OverlayModel model;
    model.volume = parts_.shared.volume->load();
    model.muted = parts_.shared.mute->load();
    model.full_screen = !parts_.window.windowed();
    model.notice = notice;
    model.bar_visible = bar;
    if (policy_.stats_shown()) {
      OverlayStats s;
      s.width = stream.stat(ReceiverStat::Width);
      s.height = stream.stat(ReceiverStat::Height);
      s.received_kbps = stream.stat(ReceiverStat::ReceivedKbps);
      s.host_kbps = stream.stat(ReceiverStat::HostKbps);
      s.loss_per_mille = stream.stat(ReceiverStat::LossPerMille);
      s.round_trip_us = stream.stat(ReceiverStat::RoundTripUs);
      s.received_fps = stream.stat(ReceiverStat::FramesPerSecond);
      s.reassembly_us = stream.stat(ReceiverStat::ReassemblyUs);
      // Clamped to 255 because the overlay field is one byte.
      s.fec_percent = static_cast<std::uint8_t>(std::min<std::uint32_t>(stream.stat(ReceiverStat::FecPercent), 255));
      s.shown_fps = policy_.shown_fps();
      const std::uint32_t latency = stream.decode_latency.load(std::memory_order_relaxed);
      // Unpacks the record's layout: p50 in the low 16 bits and p99 in the high 16 bits.
      s.decode_p50_us = latency & 0xFFFF;
      s.decode_p99_us = latency >> 16;
      s.composition_mode = parts_.presenter.composition_mode();
      model.stats = s;
    }
    const std::uint32_t w = parts_.presenter.width();
    const std::uint32_t h = parts_.presenter.height();
    const float ppp = parts_.window.pixels_per_point();
    OverlayOutput out;
    auto frame = run_ui_frame(parts_.ui, parts_.presenter.painter(), w, h, ppp,
                              make_raw_input(w, h, ppp, ui_time(parts_.ui), true,
                                             input ? std::move(*input) : std::vector<GuiEvent>{}),
                              overlay_frame_closure(model, out));
    if (!frame) return RenderResult(std::unexpected(ViewerError::from_device(frame.error())));
    policy_.overlay_drawn(now(), frame->repaint_delay_us, out.pointer_over_bar);
    // The overlay's action is applied after the frame is built, so it takes effect from the next
    // turn.
    if (out.action) handle_overlay_action(*out.action);
  }
  if (auto failed = present()) return failed;
  policy_.presented(now(), overlay, fresh);
  // The Present stamp goes only on frames newly taken from the decoder, not on redraws of the same
  // slot.
  if (fresh) {
    const std::uint32_t frame_number = stream.slot_frames[slot].load(std::memory_order_acquire);
    stream.trace.stamp(frame_number, ViewerTrace::Present, now());
  }
  return std::nullopt;
}

RenderResult render_thread_entry(const std::function<RenderResult()>& run, ViewerShared& shared) {
  RenderResult result = run();
  if (!result) GLW_ERROR("render: {}", fmt_viewer_error(result.error()));
  // Leave is queued on every way out, including success, so the session and the other threads stop
  // with the render thread.
  push_command(shared, CommandLeave{});
  return result;
}

RenderResult RenderLoop::run() {
  for (;;) {
    // `turn()` returns nothing to continue, and any value ends the loop.
    if (auto end = turn()) return *end;
  }
}

}  // namespace glw
