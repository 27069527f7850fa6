/*
 * Lays out the viewer's pages before watching as one centred, auto-sizing card window, and turns
 * button presses into at most one ViewerCommand per frame. show_page chooses the page from the
 * ViewerStatus variant, fixes the column width and text wrap, then hands off to the connect form,
 * the finding page or a failure page. pages_frame_closure wraps show_page so run_ui_frame can call
 * it each frame. The connect form edits FormState in place and returns CommandConnect only when
 * submit_connect_form yields a request.
 */
#include "viewer/pages.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "base/version.hpp"
#include "proto/messages.hpp"
#include "texts/texts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"
#include "viewer/page_widgets.hpp"

namespace glw {
namespace {

constexpr float COLUMN_WIDTH = 460;
constexpr float CARD_MARGIN = 32;
constexpr float CARD_ROUNDING = 16;

// Formats a version as "major.minor.patch".
std::string version_text(const AppVersion& v) { return fmt::format("{}.{}.{}", v.major, v.minor, v.patch); }

std::optional<ViewerCommand> show_connect_form(UiFrame& frame, FormState& form) {
  page_heading(frame, tr(TextId::WatchAShare));
  weak_paragraph(tr(TextId::PasteInvite));
  const std::string link_hint = fmt::format("https://{}/#…", RENDEZVOUS_WEB_HOST);
  // Enter in any of the three fields counts as a submit. Using |= instead of || keeps all three
  // fields drawn every frame, because || would skip the later fields once one returned true.
  bool submitted = labeled_text_field("link", tr(TextId::InviteLinkOrAddress), form.link_text, link_hint.c_str());
  submitted |= labeled_text_field("code", tr(TextId::InviteCode), form.code_text, "0123456789abcdef…");
  submitted |= labeled_text_field("cap", tr(TextId::BitrateCapLabel), form.cap_text, "0");
  if (form.error) error_paragraph(tr(*form.error));
  ImGui::Dummy(ImVec2(0, 8));
  const ButtonRow row = connect_form_buttons();
  // Connect wins over Close when both fire in the same frame, because Close is only checked after
  // this. A submission that yields no request returns no command.
  if (row.first || submitted) {
    if (auto request = submit_connect_form(form)) return CommandConnect{request->target, request->bitrate_cap_kbps};
    return std::nullopt;
  }
  if (row.second) return CommandLeave{};
  return std::nullopt;
}

std::optional<ViewerCommand> show_finding_page(UiFrame& frame, const StatusFinding& finding) {
  // A direct address gives the "connecting to" heading with that address; otherwise the generic
  // finding-host heading is shown.
  const std::string heading = finding.target.direct ? tr_fmt(TextId::ConnectingTo, to_string(*finding.target.direct))
                                                    : std::string(tr(TextId::FindingHost));
  spinner_line(frame, heading);
  ImGui::Dummy(ImVec2(0, 8));
  if (page_button("cancel", tr(TextId::Cancel), false)) return CommandCancel{};
  return std::nullopt;
}

// `id` is a TextId number taken from FailurePageTexts. VersionsDifferHelp is filled with both
// sides' app and protocol versions and the page address, Details with the page's text, and every
// other id is used as plain text.
std::string detail_text(const FailurePage& page, std::uint16_t id) {
  const auto text = static_cast<TextId>(id);
  switch (text) {
    case TextId::VersionsDifferHelp:
      return tr_fmt(text, version_text(parse_version()), PROTOCOL_VERSION, version_text(page.host_app), page.host_protocol,
                    page.page_address);
    case TextId::Details: return tr_fmt(text, page.text);
    default: return std::string(tr(text));
  }
}

std::optional<ViewerCommand> show_failure_page(UiFrame& frame, const FailurePage& page) {
  const FailurePageTexts texts = failure_page_texts(page);
  const auto title = tr(static_cast<TextId>(texts.title));
  // A full host shows a spinner beside its title, while every other failure shows a plain heading.
  if (page.kind == FailurePageKind::HostFull) {
    spinner_line(frame, title);
  } else {
    page_heading(frame, title);
  }
  for (std::uint8_t i = 0; i < texts.body_count; ++i) {
    const std::string line = detail_text(page, texts.body[i]);
    // The details line is drawn dimmer than the other body lines.
    if (texts.body[i] == DETAILS_TEXT_ID) {
      weak_paragraph(line);
    } else {
      paragraph(line);
    }
  }
  ImGui::Dummy(ImVec2(0, 8));
  // An expired link and a version mismatch get no Try again button. Change link and Leave are
  // always shown.
  const bool can_retry = page.kind != FailurePageKind::LinkExpired && page.kind != FailurePageKind::VersionMismatch;
  std::optional<ViewerCommand> command;
  // One row; when several fire in a frame the later one wins.
  if (can_retry) {
    if (page_button("try", tr(TextId::TryAgain), true)) command = CommandTryAgain{};
    ImGui::SameLine();
  }
  if (page_button("change", tr(TextId::ChangeLink), false)) command = CommandChangeLink{};
  ImGui::SameLine();
  if (page_button("leave", tr(TextId::Leave), false)) command = CommandLeave{};
  return command;
}

}  // namespace

std::optional<ViewerCommand> show_page(UiFrame& frame, const ViewerStatus& status, FormState& form) {
  // While watching, no page is drawn and no command comes back.
  if (std::holds_alternative<StatusWatching>(status)) return std::nullopt;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // A pivot of (0.5, 0.5) with ImGuiCond_Always keeps the card centred on the main viewport every
  // frame, including after a resize.
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y / 2),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(CARD_MARGIN, CARD_MARGIN));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, CARD_ROUNDING);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 12));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, PAGE_CARD_FILL.vec4());
  ImGui::Begin("page", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoFocusOnAppearing);
  cast_no_shadow();
  // The column is exactly 460 points wide, whatever its contents.
  const ImVec2 start = ImGui::GetCursorPos();
  // An invisible item 460 wide forces the auto-resizing window to at least the column width. The
  // cursor is then put back, so the content starts at the top.
  ImGui::Dummy(ImVec2(COLUMN_WIDTH, 0));
  ImGui::SetCursorPos(start);
  const float left = start.x;
  // The wrap position is in window-local coordinates, so it is the column's left edge plus its
  // width.
  ImGui::PushTextWrapPos(left + COLUMN_WIDTH);
  ImGui::PushItemWidth(COLUMN_WIDTH);
  std::optional<ViewerCommand> command;
  if (std::holds_alternative<StatusConnectForm>(status)) {
    command = show_connect_form(frame, form);
  } else if (const auto* finding = std::get_if<StatusFinding>(&status)) {
    command = show_finding_page(frame, *finding);
  } else if (const auto* failed = std::get_if<StatusFailed>(&status)) {
    command = show_failure_page(frame, failed->page);
  }
  ImGui::PopItemWidth();
  ImGui::PopTextWrapPos();
  ImGui::End();
  ImGui::PopStyleColor();
  // These pops match the one colour and three style variables pushed before Begin.
  ImGui::PopStyleVar(3);
  return command;
}

UiContents pages_frame_closure(const ViewerStatus& status, FormState& form, std::optional<ViewerCommand>& output) {
  // The closure captures by reference, so status, form and output must outlive every call to it.
  return [&status, &form, &output](UiFrame& frame) { output = show_page(frame, status, form); };
}

}  // namespace glw
