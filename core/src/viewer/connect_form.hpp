#pragma once
// The connect form's texts and the check that turns them into a target and a bitrate cap.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "proto/invite.hpp"
#include "texts/texts.hpp"

namespace glw {

// The highest cap config.ini keeps (and the host never goes above).
inline constexpr std::uint32_t MAX_SAVED_BITRATE_CAP_KBPS = 500'000;

struct FormState {
  std::string link_text;
  std::string code_text;
  std::string cap_text;
  std::optional<TextId> error;  // NotAnInviteLink, InviteCodeShape or BitrateCapWhole
  // The saved cap the field was filled from: a field left as filled keeps these exact kbps,
  // so that 2500 kbps shown as "2" does not come back as 2000.
  std::string prefilled_cap_text;
  std::uint32_t prefilled_cap_kbps = 0;
};

struct ConnectRequest {
  Invite target;
  std::uint32_t bitrate_cap_kbps = 0;
  friend bool operator==(const ConnectRequest&, const ConnectRequest&) = default;
};

// The form as first shown: the link from the target (if any), an empty code, the cap in whole
// Mbps (so 0 below 1000 kbps), no error.
FormState prefill_form_texts(const std::optional<Invite>& target, std::uint32_t bitrate_cap_kbps);

// Refills the link from the target, empties the code and clears the error; the cap stays.
void refill_form_target(FormState& form, const Invite& target);

// Starts with "glw://", "https://" or "http://", letters in any case.
bool has_link_scheme(std::string_view word);

// The form's texts as a Connect, or the text id of the first fault.
std::expected<ConnectRequest, TextId> validate_connect_form(const FormState& form);

// Validates and records the outcome in the form's error line.
std::optional<ConnectRequest> submit_connect_form(FormState& form);

// The cap config.ini stores for a Connect's cap.
std::uint32_t saved_bitrate_cap(std::uint32_t cap_kbps);

}  // namespace glw
