// Key derivation, sealing and opening of datagrams, and the counters that keep nonces unique.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <vector>

#include "crypto/seal.hpp"
#include "proto/datagram.hpp"
#include "proto/token_text.hpp"
#include "platform/random.hpp"

namespace glw {
namespace {

// Byte i is seed + 7 * i, truncated to 8 bits, so each seed gives a fixed token and different
// seeds give different tokens.
ShareToken token_of(std::uint8_t seed) {
  ShareToken t;
  for (std::size_t i = 0; i < t.bytes.size(); ++i) t.bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return t;
}

// EXPECT is used instead of ASSERT because ASSERT can only be used in a function returning void.
ShareToken random_token() {
  ShareToken t;
  EXPECT_TRUE(fill_random(t.bytes).has_value());
  return t;
}

// A sealed datagram's buffer with an n-byte inner datagram placed after the header.
std::vector<std::uint8_t> with_inner(std::size_t header, std::size_t n, std::size_t room = MAX_SEALED_DATAGRAM) {
  std::vector<std::uint8_t> buf(room);
  // The inner bytes follow the pattern i * 13 + 1 modulo 256, which starts at 1. Bytes before the
  // header offset stay zero. Writing stops at room, so a case whose buffer is too small can still
  // be built.
  for (std::size_t i = 0; i < n && header + i < room; ++i) buf[header + i] = static_cast<std::uint8_t>(i * 13 + 1);
  return buf;
}

TEST(Keys, HostAndViewerDeriveTheSameRoomKeys) {
  const ShareToken t = random_token();
  // Derivation depends only on the token, so both sides compute equal keys without exchanging
  // anything.
  const RoomKeys host = derive_room_keys(t);
  const RoomKeys viewer = derive_room_keys(t);
  EXPECT_EQ(host.room_id, viewer.room_id);
  EXPECT_EQ(host.signal_key, viewer.signal_key);
  EXPECT_EQ(host.host_key, viewer.host_key);
  EXPECT_EQ(host.token, t);
  EXPECT_NE(host.signal_key, host.host_key);
  // The room id must not be the token's own bytes, because the id can appear where the token must
  // not.
  EXPECT_FALSE(std::equal(host.room_id.begin(), host.room_id.end(), t.bytes.begin()));
  const RoomKeys other = derive_room_keys(token_of(1));
  EXPECT_NE(other.room_id, host.room_id);
  EXPECT_NE(other.host_key, host.host_key);
}

TEST(Keys, ViewersOfOneShareGetTheirOwnIdsAndKeys) {
  const ShareToken t = random_token();
  // Each call draws a fresh instance id, so two viewers of one token get different ids and keys.
  // Counters start at 0.
  auto a = derive_viewer_key(t);
  auto b = derive_viewer_key(t);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->instance_id(), b->instance_id());
  EXPECT_NE(a->key(), b->key());
  EXPECT_EQ(a->next_counter(), 0u);
  // derive_viewer_key_for rebuilds the same key from the id alone, which is how the other side
  // gets it.
  EXPECT_EQ(derive_viewer_key_for(t, a->instance_id()).key(), a->key());
  EXPECT_NE(a->key(), derive_room_keys(t).host_key);
}

// Two hundred random tokens are tried, each checked under both path prefixes.
TEST(Keys, RoomPathsNameTheRoomIdNeverTheToken) {
  for (int i = 0; i < 200; ++i) {
    const RoomKeys keys = derive_room_keys(random_token());
    const auto hex = room_id_hex_chars(keys);
    for (std::string_view prefix : {"/api/host/", "/api/join/"}) {
      const std::string path = room_path(prefix, keys);
      EXPECT_EQ(path, std::string(prefix) + std::string(hex.data(), hex.size()));
      const std::string token_hex = token_to_hex(keys.token);
      EXPECT_EQ(path.find(token_hex), std::string::npos);
      // Not even half of the token's digits appear anywhere in the path.
      for (std::size_t at = 0; at + 16 <= token_hex.size(); ++at) {
        EXPECT_EQ(path.find(token_hex.substr(at, 16)), std::string::npos);
      }
    }
  }
}

struct SizeCase {
  const char* name;
  SealState state;
  std::size_t n;
  std::size_t room;
  // expected holds either the sealed length or the exact error.
  CryptoResult<std::size_t> expected;
};

TEST(Seal, LengthAndRangeLimits) {
  // Wraps a datagram error the way seal_datagram reports it, so each case compares with ==.
  const auto sealing = [](DatagramError e) { return std::unexpected(CryptoError::sealing(e)); };
  const HostSeal host{0, 5};
  const ViewerSeal viewer{42, 7};
  // Host datagrams add 12 header bytes and viewer datagrams 16, plus a 16-byte tag: host 1200
  // gives 12 + 1200 + 16 = 1228, and viewer 4 gives 36. The inner length must be 1 to 1200 for
  // viewers and 4 to 1200 for hosts. Room one byte short of the total is refused. The packet
  // number must stay below 2^56, and the selector must be 0 or 1.
  const SizeCase cases[] = {
      {"host 1200", host, 1200, 1232, 1228},
      {"viewer 1200", viewer, 1200, 1232, 1232},
      {"host 4", host, 4, 32, 32},
      {"viewer 4", viewer, 4, 36, 36},
      {"host 1201", host, 1201, 2000, sealing(DatagramError::TooLong)},
      {"viewer 1201", viewer, 1201, 2000, sealing(DatagramError::TooLong)},
      {"host 3", host, 3, 1232, sealing(DatagramError::Short)},
      {"viewer 0", viewer, 0, 1232, sealing(DatagramError::Short)},
      {"host room n+27", host, 100, 127, sealing(DatagramError::BufferTooSmall)},
      {"viewer room n+31", viewer, 100, 131, sealing(DatagramError::BufferTooSmall)},
      {"packet 2^56", HostSeal{0, std::uint64_t{1} << 56}, 100, 1232, sealing(DatagramError::OutOfRange)},
      {"packet 2^56-1", HostSeal{1, (std::uint64_t{1} << 56) - 1}, 100, 1232, 128},
      {"selector 2", HostSeal{2, 0}, 100, 1232, sealing(DatagramError::OutOfRange)},
  };
  const AeadKey key{1, 2, 3};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's buffer places the inner bytes at the header length for its own form.
    auto buf = with_inner(sealed_header_length(c.state), c.n, c.room);
    const auto before = buf;
    EXPECT_EQ(seal_datagram(key, c.state, c.n, buf), c.expected);
    if (!c.expected) {
      EXPECT_EQ(buf, before) << "a refused seal leaves the buffer alone";
    }
  }
  // The error texts are pinned because they reach logs and messages unchanged.
  EXPECT_EQ(CryptoError::sealing(DatagramError::TooLong).text(), "sealing: datagram longer than 1200 bytes");
  EXPECT_EQ(CryptoError::does_not_open().text(), "the datagram does not open with this key");
  EXPECT_EQ(CryptoError::randomness(IoError::other("gone")).text(), "no randomness: gone");
}

// Seals, then takes the received path: parse_datagram, then open_datagram.
struct RoundTrip {
  std::vector<std::uint8_t> datagram;
  std::vector<std::uint8_t> inner;
};

// The inner bytes are copied out before sealing, because sealing encrypts them in place.
RoundTrip seal_one(const AeadKey& key, const SealState& state, std::size_t n) {
  auto buf = with_inner(sealed_header_length(state), n);
  RoundTrip rt;
  rt.inner.assign(buf.begin() + static_cast<std::ptrdiff_t>(sealed_header_length(state)),
                  buf.begin() + static_cast<std::ptrdiff_t>(sealed_header_length(state) + n));
  auto len = seal_datagram(key, state, n, buf);
  EXPECT_TRUE(len.has_value());
  // value_or(0) leaves an empty datagram if sealing failed, after the EXPECT has already reported
  // the failure.
  buf.resize(len.value_or(0));
  rt.datagram = buf;
  return rt;
}

// Takes the datagram by value, since opening writes into it. Parse errors and non-sealed kinds are
// folded into CryptoError, so every outcome compares against one type.
CryptoResult<std::vector<std::uint8_t>> receive(const AeadKey& key, std::vector<std::uint8_t> datagram) {
  auto parsed = parse_datagram(datagram);
  if (!parsed) return std::unexpected(CryptoError::sealing(parsed.error()));
  const auto* header = std::get_if<SealedHeader>(&*parsed);
  if (header == nullptr) return std::unexpected(CryptoError::sealing(DatagramError::UnknownKind));
  auto inner = open_datagram(key, *header, datagram);
  if (!inner) return std::unexpected(inner.error());
  return std::vector<std::uint8_t>(inner->begin(), inner->end());
}

TEST(Seal, OpensWhatItSealsInBothForms) {
  const RoomKeys keys = derive_room_keys(random_token());
  const ViewerKey viewer = derive_viewer_key_for(keys.token, 0x1122334455667788);
  // The sizes cover the smallest host inner length, its neighbour, a middle value, and both sides
  // of the 1200 limit.
  for (std::size_t n : {4u, 5u, 64u, 1199u, 1200u}) {
    const RoundTrip host = seal_one(keys.host_key, HostSeal{1, 0x00AB'CDEF'0123'4567}, n);
    ASSERT_EQ(host.datagram.size(), n + 28);
    // Byte 3 carries the form: 128 for host and 129 for viewer, the same value read_sealed_header
    // takes.
    EXPECT_EQ(host.datagram[3], 128);
    // Bytes 12 to size - 16 are the encrypted inner, which must differ from the plain bytes.
    EXPECT_NE(std::vector(host.datagram.begin() + 12, host.datagram.end() - 16), host.inner) << "encrypted";
    EXPECT_EQ(receive(keys.host_key, host.datagram), host.inner);

    // The counter 0xFFFFFFFE, one below the top, checks that large counters round-trip.
    const RoundTrip v = seal_one(viewer.key(), ViewerSeal{viewer.instance_id(), 0xFFFF'FFFE}, n);
    ASSERT_EQ(v.datagram.size(), n + 32);
    EXPECT_EQ(v.datagram[3], 129);
    EXPECT_EQ(receive(viewer.key(), v.datagram), v.inner);
  }
}

TEST(Seal, HeaderFieldsAreReadBack) {
  const AeadKey key{9};
  const RoundTrip host = seal_one(key, HostSeal{1, 0x12'3456'789A}, 40);
  auto h = read_sealed_header(128, host.datagram);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->selector, 1);
  EXPECT_EQ(h->packet_number, 0x12'3456'789Au);
  // inner_length comes back as n, here 40, not as the full datagram length.
  EXPECT_EQ(h->inner_length, 40);
  const RoundTrip v = seal_one(key, ViewerSeal{0xDEAD'BEEF'0000'0001, 77}, 40);
  h = read_sealed_header(129, v.datagram);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->instance_id, 0xDEAD'BEEF'0000'0001u);
  EXPECT_EQ(h->counter, 77u);
}

TEST(Seal, EveryChangedHeaderTagOrBodyByteFailsToOpen) {
  const AeadKey key{7, 7, 7};
  for (const SealState& state : {SealState{HostSeal{0, 99}}, SealState{ViewerSeal{5, 6}}}) {
    const RoundTrip rt = seal_one(key, state, 48);
    ASSERT_EQ(receive(key, rt.datagram), rt.inner);
    // Every byte is tried with both its low and its high bit flipped, and all 2 * size variants
    // must fail.
    for (std::size_t i = 0; i < rt.datagram.size(); ++i) {
      for (std::uint8_t flip : {0x01, 0x80}) {
        auto bad = rt.datagram;
        bad[i] ^= flip;
        auto opened = receive(key, bad);
        EXPECT_FALSE(opened.has_value()) << "byte " << i;
        // Only the prefix checks and the host's selector range stop the parser before opening.
        const bool parser_may_refuse = i < 4 || (std::holds_alternative<HostSeal>(state) && i == 11 && flip == 0x80);
        if (!opened && !parser_may_refuse) {
          EXPECT_EQ(opened.error().kind, CryptoError::Kind::Open) << "byte " << i;
        }
      }
    }
    // Another key, and the same bytes one shorter or longer.
    EXPECT_EQ(receive(AeadKey{7, 7, 8}, rt.datagram), std::unexpected(CryptoError::does_not_open()));
    auto shorter = rt.datagram;
    shorter.pop_back();
    // A length change may be caught by the parser or by the open, so only the failure itself is
    // checked.
    EXPECT_FALSE(receive(key, shorter).has_value());
    auto longer = rt.datagram;
    longer.push_back(0);
    EXPECT_FALSE(receive(key, longer).has_value());
  }
}

TEST(Seal, FailedOpenLeavesNoPlaintext) {
  const AeadKey key{3};
  RoundTrip rt = seal_one(key, HostSeal{0, 1}, 100);
  // The last byte is part of the tag, so the ciphertext is intact but must not be returned.
  rt.datagram.back() ^= 1;
  auto header = read_sealed_header(128, rt.datagram);
  ASSERT_TRUE(header.has_value());
  EXPECT_FALSE(open_datagram(key, *header, rt.datagram).has_value());
  // The whole inner region between header and tag must be zeroed after the failed open.
  EXPECT_TRUE(std::all_of(rt.datagram.begin() + 12, rt.datagram.end() - 16, [](auto b) { return b == 0; }));
}

TEST(Seal, HeaderThatDoesNotDescribeTheBytesIsRefused) {
  const AeadKey key{3};
  RoundTrip rt = seal_one(key, HostSeal{0, 1}, 100);
  auto header = read_sealed_header(128, rt.datagram);
  ASSERT_TRUE(header.has_value());
  SealedHeader wrong = *header;
  // The header claims 200 inner bytes for a 100-byte datagram, so open must refuse it instead of
  // reading past the bytes.
  wrong.inner_length = 200;
  EXPECT_EQ(open_datagram(key, wrong, rt.datagram), std::unexpected(CryptoError::does_not_open()));
  wrong = *header;
  // The right header read as the viewer form must also fail, since the form is part of what the
  // tag covers.
  wrong.form = SealedForm::Viewer;
  EXPECT_EQ(open_datagram(key, wrong, rt.datagram), std::unexpected(CryptoError::does_not_open()));
}

TEST(Seal, ReaderLimits) {
  const AeadKey key{4};
  std::vector<std::uint8_t> host27(27, 0);
  // The 27 bytes carry a valid host prefix but are fewer than header plus tag (12 + 16 = 28).
  host27[0] = 'g', host27[1] = 'l', host27[2] = 2, host27[3] = 128;
  EXPECT_EQ(parse_datagram(host27).error(), DatagramError::Short);
  const RoundTrip smallest = seal_one(key, HostSeal{0, 0}, 4);
  ASSERT_EQ(smallest.datagram.size(), 32u);
  // The smallest host datagram is 12 + 4 + 16 = 32 bytes and opens to 4 inner bytes.
  EXPECT_EQ(receive(key, smallest.datagram)->size(), 4u);
  auto top2 = smallest.datagram;
  // Byte 11 holds the selector, and 2 is outside the allowed 0 and 1.
  top2[11] = 2;
  EXPECT_EQ(parse_datagram(top2).error(), DatagramError::OutOfRange);
}

// The tag covers the header, which differs by selector, so only the encrypted bytes show
// whether two selectors with one packet number share a key stream.
std::vector<std::uint8_t> ciphertext_of(const RoundTrip& rt) {
  // The offset uses the host header length, so this only fits host datagrams.
  return {rt.datagram.begin() + SEALED_HOST_HEADER, rt.datagram.end() - SEAL_TAG_SIZE};
}

TEST(Seal, SelectorsNeverShareANonce) {
  const AeadKey key{5};
  // The packet numbers include MAX_HOST_PACKET_NUMBER so that the top of the range is covered.
  for (const std::uint64_t packet : {std::uint64_t{0}, std::uint64_t{10}, MAX_HOST_PACKET_NUMBER}) {
    const RoundTrip sender = seal_one(key, HostSeal{HOST_SELECTOR_SENDER, packet}, 64);
    const RoundTrip control = seal_one(key, HostSeal{HOST_SELECTOR_CONTROL, packet}, 64);
    ASSERT_EQ(sender.inner, control.inner) << "the same plain bytes";
    // The same inner bytes under each selector with the same number must encrypt differently.
    EXPECT_NE(ciphertext_of(sender), ciphertext_of(control)) << packet;
    // The same selector and number give the same bytes: the comparison can tell.
    EXPECT_EQ(ciphertext_of(sender), ciphertext_of(seal_one(key, HostSeal{HOST_SELECTOR_SENDER, packet}, 64)));
  }
}

TEST(Counters, ViewerKeyRefusesToWrap) {
  // The key starts with the given counter, two below the 32-bit limit, to reach the end in two
  // seals.
  ViewerKey key(AeadKey{6}, 99, 0xFFFF'FFFEu);
  auto buf = with_inner(SEALED_VIEWER_HEADER, 20);
  // A refused length uses no counter value.
  EXPECT_EQ(seal_viewer_datagram(key, 1300, buf), std::unexpected(CryptoError::sealing(DatagramError::TooLong)));
  EXPECT_EQ(key.next_counter(), 0xFFFF'FFFEu);
  ASSERT_TRUE(seal_viewer_datagram(key, 20, buf).has_value());
  // 52 = 16 header + 20 inner + 16 tag.
  EXPECT_EQ(read_sealed_header(129, std::span(buf).first(52))->counter, 0xFFFF'FFFEu);
  buf = with_inner(SEALED_VIEWER_HEADER, 20);
  ASSERT_TRUE(seal_viewer_datagram(key, 20, buf).has_value());
  EXPECT_EQ(read_sealed_header(129, std::span(buf).first(52))->counter, 0xFFFF'FFFFu);
  const auto last = buf;
  // After 0xFFFFFFFF the counter must not wrap to 0, which would repeat a nonce. Every later seal
  // is refused and the buffer is left as it was.
  EXPECT_EQ(seal_viewer_datagram(key, 20, buf), std::unexpected(CryptoError::sealing(DatagramError::OutOfRange)));
  EXPECT_EQ(seal_viewer_datagram(key, 20, buf), std::unexpected(CryptoError::sealing(DatagramError::OutOfRange)));
  EXPECT_EQ(buf, last);
  // take_counter stays refused too, so the refusal holds for any caller.
  EXPECT_EQ(key.take_counter(), std::unexpected(CryptoError::sealing(DatagramError::OutOfRange)));
}

TEST(Counters, ViewerCountersAreTakenInOrder) {
  ViewerKey key = derive_viewer_key_for(token_of(3), 1);
  std::set<std::uint32_t> seen;
  for (std::uint32_t i = 0; i < 50; ++i) {
    auto buf = with_inner(SEALED_VIEWER_HEADER, 8);
    ASSERT_TRUE(seal_viewer_datagram(key, 8, buf).has_value());
    // 40 = 16 + 8 + 16. Counters come out as 0, 1, 2, … in sealing order with no gaps.
    EXPECT_EQ(read_sealed_header(129, std::span(buf).first(40))->counter, i);
  }
}

TEST(Counters, HostSealerNumbersAndRefusesPastTheRange) {
  const AeadKey key{8};
  // A new sealer numbers packets from 0. The control selector reads back as 1.
  HostSealer control(HOST_SELECTOR_CONTROL);
  for (std::uint64_t i = 0; i < 3; ++i) {
    auto buf = with_inner(SEALED_HOST_HEADER, 8);
    ASSERT_TRUE(control.seal(key, 8, buf).has_value());
    // 36 = 12 header + 8 inner + 16 tag.
    auto h = read_sealed_header(128, std::span(buf).first(36));
    EXPECT_EQ(h->selector, 1);
    EXPECT_EQ(h->packet_number, i);
  }
  HostSealer near_end(HOST_SELECTOR_SENDER, MAX_HOST_PACKET_NUMBER);
  auto buf = with_inner(SEALED_HOST_HEADER, 8);
  // The refused short datagram uses no packet number, so the next seal still gets
  // MAX_HOST_PACKET_NUMBER.
  EXPECT_EQ(near_end.seal(key, 3, buf), std::unexpected(CryptoError::sealing(DatagramError::Short)));
  ASSERT_TRUE(near_end.seal(key, 8, buf).has_value());
  EXPECT_EQ(read_sealed_header(128, std::span(buf).first(36))->packet_number, MAX_HOST_PACKET_NUMBER);
  // Once the last number is used, every further seal is refused instead of passing the 2^56 range.
  EXPECT_EQ(near_end.seal(key, 8, buf), std::unexpected(CryptoError::sealing(DatagramError::OutOfRange)));
}

}  // namespace
}  // namespace glw
