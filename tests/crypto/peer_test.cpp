// Sealing checked against an independent peer (python3-cryptography, tests/crypto/python_peer.py):
// its checked-in vectors on every target, and a live run with a fresh token where python3 is.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/envelope_seal.hpp"
#include "crypto/hex.hpp"
#include "crypto/seal.hpp"
#include "platform/random.hpp"
#include "proto/datagram.hpp"
#include "proto/token_text.hpp"
#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

using test::from_hex;
using test::to_hex;

// Our seal of the same plaintext in the same state must give the peer's bytes, and the peer's
// bytes must open to the plaintext on the receiving path.
void check_datagram(const AeadKey& key, const SealState& state, const std::vector<std::uint8_t>& plain,
                    const std::vector<std::uint8_t>& peer_sealed) {
  // The buffer is sized to the largest sealed datagram. The plaintext is placed where the header
  // will end, because seal_datagram takes only the inner length and seals the bytes already
  // sitting at that offset.
  std::vector<std::uint8_t> buf(MAX_SEALED_DATAGRAM);
  std::copy(plain.begin(), plain.end(), buf.begin() + static_cast<std::ptrdiff_t>(sealed_header_length(state)));
  auto len = seal_datagram(key, state, plain.size(), buf);
  ASSERT_TRUE(len.has_value());
  // The buffer is cut to the sealed length before comparing, or the unused tail would make the hex
  // differ.
  buf.resize(*len);
  EXPECT_EQ(to_hex(buf), to_hex(peer_sealed));

  // Opening writes into the buffer it is given, so it works on a copy and peer_sealed stays as the
  // peer produced it.
  auto received = peer_sealed;
  auto parsed = parse_datagram(received);
  ASSERT_TRUE(parsed.has_value());
  // parse_datagram yields one of several kinds. Only a sealed header can be opened, so a null here
  // means the peer's bytes parsed as some other kind.
  const auto* header = std::get_if<SealedHeader>(&*parsed);
  ASSERT_NE(header, nullptr);
  auto inner = open_datagram(key, *header, received);
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(to_hex(*inner), to_hex(plain));
}

// Checks every line of the peer's output; returns the number of cases checked.
int check_peer_output(const std::string& text, const ShareToken& token) {
  const RoomKeys keys = derive_room_keys(token);
  std::istringstream lines(text);
  std::string line;
  int checked = 0;
  while (std::getline(lines, line)) {
    // Blank lines and '#' comments are skipped and are not counted toward the returned total.
    if (line.empty() || line[0] == '#') continue;
    SCOPED_TRACE(line.substr(0, 60));
    std::istringstream in(line);
    std::string what;
    in >> what;
    // Each case line is "room hex", "host selector packet plain sealed", "viewer instance counter
    // plain sealed" or "envelope role nonce plain sealed", with the byte fields in hex.
    if (what == "room") {
      std::string hex;
      in >> hex;
      const auto ours = room_id_hex_chars(keys);
      EXPECT_EQ(std::string(ours.data(), ours.size()), hex);
    } else if (what == "host") {
      // The selector is read as unsigned because reading straight into a uint8_t would take one
      // character, not a number.
      unsigned selector = 0;
      std::uint64_t packet = 0;
      std::string plain, sealed;
      in >> selector >> packet >> plain >> sealed;
      check_datagram(keys.host_key, HostSeal{static_cast<std::uint8_t>(selector), packet}, from_hex(plain),
                     from_hex(sealed));
    } else if (what == "viewer") {
      std::uint64_t instance_id = 0;
      std::uint32_t counter = 0;
      std::string plain, sealed;
      in >> instance_id >> counter >> plain >> sealed;
      // The viewer key is rebuilt from the token and the instance id on the line, as a receiver
      // would rebuild it.
      const ViewerKey viewer = derive_viewer_key_for(token, instance_id);
      check_datagram(viewer.key(), ViewerSeal{instance_id, counter}, from_hex(plain), from_hex(sealed));
    } else if (what == "envelope") {
      unsigned role = 0;
      std::string nonce_hex, plain, sealed;
      in >> role >> nonce_hex >> plain >> sealed;
      // The peer's envelope is opened first. Its candidate list is then written back out and
      // compared with the plain field, and the envelope is resealed with the peer's nonce to
      // compare byte for byte.
      const auto peer = from_hex(sealed);
      auto opened = open_envelope(keys.signal_key, peer);
      if (!opened) {
        ADD_FAILURE() << opened.error().text();
        // A failed line skips the count, so the caller's expected total also catches it.
        continue;
      }
      EXPECT_EQ(static_cast<unsigned>(opened->role), role);
      EXPECT_EQ(opened->app_version, (AppVersion{0, 1, 0}));
      std::vector<std::uint8_t> list(MAX_CANDIDATE_LIST_BYTES);
      list.resize(write_candidates(opened->list, list).value());
      EXPECT_EQ(to_hex(list), plain);
      AeadNonce nonce{};
      const auto nb = from_hex(nonce_hex);
      std::copy(nb.begin(), nb.end(), nonce.begin());
      auto ours = seal_envelope_with_nonce(keys.signal_key, opened->role, AppVersion{0, 1, 0}, opened->list, nonce);
      // When sealing fails, the error text goes into the comparison, so the failure message shows
      // why.
      EXPECT_EQ(ours ? to_hex(*ours) : ours.error().text(), sealed);
    } else {
      ADD_FAILURE() << "unknown line";
      continue;
    }
    ++checked;
  }
  return checked;
}

TEST(PythonPeer, CheckedInVectors) {
  const std::string text = test::read_text(std::string(GLW_TEST_DATA_DIR) + "/data/sealing_vectors.txt");
  const auto token = parse_token_hex("000102030405060708090a0b0c0d0e0f");
  // 24 is the number of case lines the vectors file holds. A dropped or unreadable line lowers the
  // count and fails here.
  EXPECT_EQ(check_peer_output(text, *token), 24);
}

#ifndef _WIN32
// python3 is a Linux program: the Windows build has only the checked-in vectors.
TEST(PythonPeer, LiveWithAFreshToken) {
  // The test is skipped, not failed, when python3 or its cryptography module cannot be run.
  if (test::run_child("python3", {"-c", "import cryptography"}).exit_code != 0)
    GTEST_SKIP() << "no python3-cryptography";
  ShareToken token;
  ASSERT_TRUE(fill_random(token.bytes).has_value());
  std::uint64_t instance_id = 0;
  std::array<std::uint8_t, 8> id{};
  ASSERT_TRUE(fill_random(id).has_value());
  // The eight random bytes are read little-endian: id[0] becomes the lowest byte of instance_id.
  for (std::size_t i = 0; i < 8; ++i) instance_id |= static_cast<std::uint64_t>(id[i]) << (8 * i);
  const auto peer = test::run_child(
      "python3", {std::string(GLW_TEST_DATA_DIR) + "/python_peer.py", token_to_hex(token), std::to_string(instance_id)});
  ASSERT_EQ(peer.exit_code, 0) << peer.err;
  // The live peer must produce the same 24 cases for a token it has never seen.
  EXPECT_EQ(check_peer_output(peer.out, token), 24);
}
#endif

}  // namespace
}  // namespace glw
