/*
 * Tests the connect form's validation, which turns the link, code and cap texts into an invite
 * target and a cap in kbps, or into the first error found. Further tests cover the scheme check,
 * prefilling the texts from a saved invite and cap, how submit sets and clears the error line,
 * refilling the target, and the range of caps that settings keep.
 */
#include "viewer/connect_form.hpp"

#include <gtest/gtest.h>

namespace glw {
namespace {

constexpr std::string_view HEX = "00112233445566778899aabbccddeeff";

// Bytes 0x00, 0x11 up to 0xff, the same bytes HEX spells, so a parsed code compares equal to this
// token.
ShareToken token() {
  ShareToken t;
  for (std::size_t i = 0; i < 16; ++i) t.bytes[i] = static_cast<std::uint8_t>(i * 0x11);
  return t;
}

Invite direct_v4() { return Invite::direct_to(*parse_socket_addr("192.0.2.7:4000"), token()); }

FormState form(std::string link, std::string code, std::string cap) {
  FormState f;
  f.link_text = std::move(link);
  f.code_text = std::move(code);
  f.cap_text = std::move(cap);
  return f;
}

// One row: the three texts, then either the expected target and cap in kbps or the expected error.
struct FormCase {
  const char* name;
  std::string link;
  std::string code;
  std::string cap;
  std::optional<Invite> target;  // none: an error is expected
  std::uint32_t cap_kbps;
  std::optional<TextId> error;
};

TEST(ConnectForm, ValidationTable) {
  const std::string join = "glw://join/" + std::string(HEX);
  const std::string web = "https://glintway.example/#" + std::string(HEX);
  // Cap text counts whole Mbps, so "+25" is 25,000 kbps. "4294968" would be 4,294,968,000, past
  // the u32 maximum of 4,294,967,295, so it saturates, while "4294967296" does not fit a u32 at
  // all and is an error. Room links need no code: a code beside one, even junk, is ignored. The
  // first valid link among words, or after a bad link, is taken. The link is checked before the
  // cap.
  const FormCase cases[] = {
      {"address and code", "192.0.2.7:4000", std::string(HEX), "", direct_v4(), 0, {}},
      {"upper-case code, padded", "  192.0.2.7:4000\t", " 00112233445566778899AABBCCDDEEFF ", "  ", direct_v4(), 0, {}},
      {"bracketed IPv6", "[2001:db8::1]:9", std::string(HEX), "",
       Invite::direct_to(*parse_socket_addr("[2001:db8::1]:9"), token()), 0, {}},
      {"plus cap", "192.0.2.7:4000", std::string(HEX), "+25", direct_v4(), 25'000, {}},
      {"saturating cap", "192.0.2.7:4000", std::string(HEX), "4294968", direct_v4(), 4'294'967'295u, {}},
      {"decimal cap", "192.0.2.7:4000", std::string(HEX), "2.5", {}, 0, TextId::BitrateCapWhole},
      {"negative cap", "192.0.2.7:4000", std::string(HEX), "-1", {}, 0, TextId::BitrateCapWhole},
      {"lone plus", "192.0.2.7:4000", std::string(HEX), "+", {}, 0, TextId::BitrateCapWhole},
      {"lone minus", "192.0.2.7:4000", std::string(HEX), "-", {}, 0, TextId::BitrateCapWhole},
      {"cap over u32", "192.0.2.7:4000", std::string(HEX), "4294967296", {}, 0, TextId::BitrateCapWhole},
      {"IPv4 without port", "192.0.2.7", std::string(HEX), "", {}, 0, TextId::NotAnInviteLink},
      {"host name", "example.com:4000", std::string(HEX), "", {}, 0, TextId::NotAnInviteLink},
      {"31 digits", "192.0.2.7:4000", std::string(HEX.substr(1)), "", {}, 0, TextId::InviteCodeShape},
      {"non-hex code", "192.0.2.7:4000", "g" + std::string(HEX.substr(1)), "", {}, 0, TextId::InviteCodeShape},
      {"capital scheme", "HTTPS://glintway.example/#" + std::string(HEX), "", "", Invite::room(token()), 0, {}},
      {"capital glw", "GLW://JOIN/" + std::string(HEX), "", "", Invite::room(token()), 0, {}},
      {"link among words", "Come watch: " + join + " see\u00a0you", "junk", "", Invite::room(token()), 0, {}},
      {"bad link then good", "http://nope " + web, "", "", Invite::room(token()), 0, {}},
      {"only bad links", "https://elsewhere.example/#" + std::string(HEX), "", "", {}, 0, TextId::NotAnInviteLink},
      {"link error before cap error", "192.0.2.7", "", "x", {}, 0, TextId::NotAnInviteLink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = validate_connect_form(form(c.link, c.code, c.cap));
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      // The error is streamed only when the assertion fails, which is exactly when result holds
      // one.
      ASSERT_TRUE(result.has_value()) << static_cast<int>(result.error());
      EXPECT_EQ(result->target, *c.target);
      EXPECT_EQ(result->bitrate_cap_kbps, c.cap_kbps);
    }
  }
}

TEST(ConnectForm, HasLinkScheme) {
  EXPECT_TRUE(has_link_scheme("glw://x"));
  EXPECT_TRUE(has_link_scheme("HTTPS://x"));
  EXPECT_TRUE(has_link_scheme("Http://"));
  EXPECT_FALSE(has_link_scheme("ftp://x"));
  EXPECT_FALSE(has_link_scheme("glw:/"));
}

// The shown cap is the saved kbps cut down to whole Mbps (2500 shows "2", 500 shows "0"), yet an
// untouched text still yields the exact saved kbps.
TEST(ConnectForm, UntouchedCapKeepsExactKbps) {
  struct Case {
    std::uint32_t saved;
    const char* shown;
  };
  for (const Case c : {Case{2500, "2"}, Case{500, "0"}, Case{0, "0"}, Case{25'000, "25"}}) {
    FormState f = prefill_form_texts(direct_v4(), c.saved);
    EXPECT_EQ(f.cap_text, c.shown);
    EXPECT_EQ(f.link_text, format_invite(direct_v4()));
    EXPECT_TRUE(f.code_text.empty());
    auto request = validate_connect_form(f);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->bitrate_cap_kbps, c.saved);
    // An edit counts in whole Mbps. A new string, not an in-place assign: GCC 12 at -O2 sees a
    // false oversized memcpy in the latter.
    f.cap_text = std::string("3");
    EXPECT_EQ(validate_connect_form(f)->bitrate_cap_kbps, 3000u);
  }
}

// A failed submit writes its error into the form, and a later good submit clears it.
TEST(ConnectForm, SubmitSetsAndClearsTheErrorLine) {
  FormState f = form("192.0.2.7", "", "");
  EXPECT_FALSE(submit_connect_form(f).has_value());
  EXPECT_EQ(f.error, TextId::NotAnInviteLink);
  f.link_text = "192.0.2.7:4000";
  f.code_text = std::string(HEX);
  auto request = submit_connect_form(f);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->target, direct_v4());
  EXPECT_FALSE(f.error.has_value());
}

// Refill swaps the link for the formatted room invite, empties the code and clears the error, but
// leaves the typed cap alone.
TEST(ConnectForm, RefillKeepsTheCap) {
  FormState f = form("typed", "code", "7");
  f.error = TextId::InviteCodeShape;
  refill_form_target(f, Invite::room(token()));
  EXPECT_EQ(f.link_text, "https://glintway.example/#" + std::string(HEX));
  EXPECT_TRUE(f.code_text.empty());
  EXPECT_FALSE(f.error.has_value());
  EXPECT_EQ(f.cap_text, "7");
}

// Saved caps pass through up to 500,000 kbps; anything larger is clamped to it.
TEST(ConnectForm, SavedCapStaysWithinWhatSettingsKeep) {
  EXPECT_EQ(saved_bitrate_cap(0), 0u);
  EXPECT_EQ(saved_bitrate_cap(25'000), 25'000u);
  EXPECT_EQ(saved_bitrate_cap(500'000), 500'000u);
  EXPECT_EQ(saved_bitrate_cap(4'294'967'295u), 500'000u);
}

}  // namespace
}  // namespace glw
