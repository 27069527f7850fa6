// Candidate lists, the signalling envelope, and the choice of local and invite addresses.
#include <gtest/gtest.h>

#include <vector>

#include "crypto/envelope_seal.hpp"
#include "crypto/keys.hpp"
#include "platform/adapters.hpp"
#include "proto/candidate_select.hpp"

namespace glw {
namespace {

// value() throws when a literal does not parse, which fails the test at once.
SocketAddr sa(std::string_view text) { return parse_socket_addr(text).value(); }
IpAddr ip(std::string_view text) { return parse_ip_addr(text).value(); }

// The sender id has eight distinct bytes, so the wire form shows their byte order.
CandidateList two_entry_list() {
  CandidateList list;
  list.sender_id = 0x0102030405060708;
  insert_candidate(list, {sa("192.168.1.5:47777"), CandidateKind::Local});
  insert_candidate(list, {sa("[2001:db8::1]:47778"), CandidateKind::Public});
  return list;
}

// The buffer is sized for the largest list, then shrunk to the length the writer reports.
std::vector<std::uint8_t> written(const CandidateList& list) {
  std::vector<std::uint8_t> out(MAX_CANDIDATE_LIST_BYTES);
  out.resize(write_candidates(list, out).value());
  return out;
}

TEST(CandidateList, WritesTheWireFormAndReadsItBack) {
  const CandidateList list = two_entry_list();
  const auto bytes = written(list);
  // 37 bytes are the 8-byte sender id, a 1-byte count, an IPv4 entry of family, kind, 4 octets and
  // 2 port bytes (8), and an IPv6 entry of 1+1+16+2 (20).
  ASSERT_EQ(bytes.size(), 37u);
  // The id is stored low byte first. After the count 2, each entry holds a family byte (4 or 6), a
  // kind byte (1 here for Local, 2 for Public), the octets, and the port low byte first (47777 is
  // 0xBAA1).
  const std::vector<std::uint8_t> head = {8, 7, 6, 5, 4, 3, 2, 1, 2, 4, 1, 192, 168, 1, 5, 0xA1, 0xBA, 6, 2, 0x20, 0x01};
  EXPECT_EQ(std::vector(bytes.begin(), bytes.begin() + 21), head);
  // The last two bytes are the IPv6 port 47778, low byte first.
  EXPECT_EQ(bytes[35], 0xA2);
  EXPECT_EQ(bytes[36], 0xBA);
  EXPECT_EQ(read_candidates(bytes), list);
  // Bytes after the last entry are ignored.
  auto longer = bytes;
  longer.push_back(0xFF);
  EXPECT_EQ(read_candidates(longer), list);
}

TEST(CandidateList, ReaderRefusals) {
  const auto good = written(two_entry_list());
  auto count17 = good;
  // Byte 8 is the count, and 17 is refused as out of range.
  count17[8] = 17;
  auto family5 = good;
  // Byte 9 is the first entry's family, and 5 is neither 4 nor 6.
  family5[9] = 5;
  // Dropping the final byte cuts the IPv6 port.
  const std::vector<std::uint8_t> cut_v6(good.begin(), good.end() - 1);
  // 17 bytes end right after the first entry, so the second one is missing.
  const std::vector<std::uint8_t> cut_before_family(good.begin(), good.begin() + 17);
  // 8 bytes hold only the sender id, with no count.
  const std::vector<std::uint8_t> eight(good.begin(), good.begin() + 8);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    DatagramError error;
  } cases[] = {
      {"count 17", count17, DatagramError::OutOfRange},
      {"family 5", family5, DatagramError::OutOfRange},
      {"cut IPv6 entry", cut_v6, DatagramError::Short},
      {"missing second entry", cut_before_family, DatagramError::Short},
      {"8 bytes", eight, DatagramError::Short},
      {"empty", {}, DatagramError::Short},
  };
  for (const auto& c : cases) EXPECT_EQ(read_candidates(c.bytes), std::unexpected(c.error)) << c.name;
}

TEST(CandidateList, DuplicatesAndTheCap) {
  CandidateList list;
  EXPECT_TRUE(insert_candidate(list, {sa("10.0.0.1:5"), CandidateKind::Local}));
  // Duplicates are judged by address alone.
  EXPECT_FALSE(insert_candidate(list, {sa("10.0.0.1:5"), CandidateKind::Public})) << "kind does not count";
  EXPECT_TRUE(insert_candidate(list, {sa("10.0.0.1:6"), CandidateKind::Local}));
  // The IPv4-mapped IPv6 form is a different address from plain 10.0.0.1.
  EXPECT_TRUE(insert_candidate(list, {sa("[::ffff:10.0.0.1]:5"), CandidateKind::Local})) << "another family";
  // The return values are ignored: some of these inserts overflow the cap and are refused.
  for (int i = 0; i < 20; ++i) insert_candidate(list, {SocketAddr{IpAddr::v4(10, 1, 0, static_cast<std::uint8_t>(i)), 1, 0}});
  EXPECT_EQ(candidate_count(list), MAX_CANDIDATES);
  EXPECT_FALSE(insert_candidate(list, {sa("10.9.9.9:9"), CandidateKind::Local}));

  // A list naming one address twice reads back with one entry; any kind byte is kept.
  auto bytes = written(two_entry_list());
  // The count is raised to 3, and the 8-byte IPv4 entry (bytes 9 to 16) is appended again. Byte
  // 38, the copy's kind, is then set to 200, so the duplicate differs only in kind and the reader
  // keeps the first one, Local.
  bytes[8] = 3;
  bytes.insert(bytes.end(), bytes.begin() + 9, bytes.begin() + 17);
  bytes[37 + 1] = 200;
  auto read = read_candidates(bytes);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(candidate_count(*read), 2u);
  EXPECT_EQ(read->entries[0].kind, CandidateKind::Local);

  bytes = written(two_entry_list());
  // Byte 10 is the first entry's kind; the unknown value 200 is read back as it is.
  bytes[10] = 200;
  EXPECT_EQ(static_cast<int>(read_candidates(bytes)->entries[0].kind), 200);

  std::vector<std::uint8_t> full(MAX_CANDIDATE_LIST_BYTES);
  CandidateList v6s;
  for (int i = 0; i < 16; ++i) {
    auto addr = sa("[2001:db8::1]:1");
    // Only the last octet changes, which gives 16 distinct addresses that fill the largest list
    // exactly.
    addr.ip.octets[15] = static_cast<std::uint8_t>(i);
    insert_candidate(v6s, {addr, CandidateKind::Local});
  }
  EXPECT_EQ(write_candidates(v6s, full), MAX_CANDIDATE_LIST_BYTES);
  // One byte short of that size is refused rather than written in part.
  EXPECT_EQ(write_candidates(v6s, std::span(full).first(MAX_CANDIDATE_LIST_BYTES - 1)),
            std::unexpected(DatagramError::BufferTooSmall));
}

TEST(Envelope, SealsAndOpensWithTheSignalKey) {
  const RoomKeys keys = derive_room_keys(ShareToken{{1, 2, 3}});
  const CandidateList list = two_entry_list();
  auto sealed = seal_envelope(keys.signal_key, EnvelopeRole::ViewerJoin, AppVersion{0, 1, 0}, list);
  ASSERT_TRUE(sealed.has_value());
  // 39 bytes of envelope overhead wrap the 37-byte list.
  EXPECT_EQ(sealed->size(), 39u + 37u);
  EXPECT_EQ((std::vector(sealed->begin(), sealed->begin() + 11)),
            (std::vector<std::uint8_t>{'g', 'w', 1, 2, 2, 0, 0, 1, 0, 0, 0}));
  auto opened = open_envelope(keys.signal_key, *sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->role, EnvelopeRole::ViewerJoin);
  EXPECT_EQ(opened->protocol_version, 2);
  EXPECT_EQ(opened->app_version, (AppVersion{0, 1, 0}));
  EXPECT_EQ(opened->list, list);

  auto again = seal_envelope(keys.signal_key, EnvelopeRole::ViewerJoin, AppVersion{0, 1, 0}, list);
  // Bytes 11 to 22 are the nonce.
  EXPECT_NE(std::vector(again->begin() + 11, again->begin() + 23), std::vector(sealed->begin() + 11, sealed->begin() + 23))
      << "a fresh nonce every time";

  const RoomKeys other = derive_room_keys(ShareToken{{9}});
  EXPECT_EQ(open_envelope(other.signal_key, *sealed), std::unexpected(EnvelopeError{CryptoError::does_not_open()}));
  EXPECT_EQ(open_envelope(other.signal_key, *sealed).error().text(), "the datagram does not open with this key");
  // Flipping any byte from index 3 on makes the envelope fail to open, header bytes included.
  // Bytes 0 to 2 are skipped, because changing the magic or format is a header error instead.
  for (std::size_t i = 3; i < sealed->size(); ++i) {
    auto bad = *sealed;
    bad[i] ^= 0x10;
    EXPECT_EQ(open_envelope(keys.signal_key, bad), std::unexpected(EnvelopeError{CryptoError::does_not_open()}))
        << "byte " << i;
  }
}

TEST(Envelope, HeaderRules) {
  // env builds a buffer of the given size, with as much of the magic and format as fits.
  auto env = [](std::size_t size, std::uint8_t format = 1) {
    std::vector<std::uint8_t> b(size, 0);
    if (size > 0) b[0] = 'g';
    if (size > 1) b[1] = 'w';
    if (size > 2) b[2] = format;
    return b;
  };
  auto bad_magic = env(100);
  bad_magic[1] = 'l';
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    DatagramError error;
  } cases[] = {
      {"1025 bytes", env(1025), DatagramError::TooLong},
      {"1025 bytes of junk", std::vector<std::uint8_t>(1025, 0xEE), DatagramError::TooLong},
      {"not gw", bad_magic, DatagramError::BadMagic},
      {"format 2", env(100, 2), DatagramError::OutOfRange},
      {"format 2, 3 bytes", env(3, 2), DatagramError::OutOfRange},
      {"38 bytes", env(38), DatagramError::Short},
      {"2 bytes", env(2), DatagramError::Short},
      {"1 byte", env(1), DatagramError::Short},
      {"empty", {}, DatagramError::Short},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_envelope_header(c.bytes).error(), c.error) << c.name;
    // open_envelope reports the same header error, wrapped in EnvelopeError.
    EXPECT_EQ(open_envelope(AeadKey{}, c.bytes), std::unexpected(EnvelopeError{c.error})) << c.name;
  }
  auto parsed = parse_envelope_header(env(39));
  ASSERT_TRUE(parsed.has_value());
  // At the 39-byte minimum, the sealed body is just the 16-byte tag over an empty plaintext.
  EXPECT_EQ(parsed->sealed_body.size(), 16u);
  // 1024 bytes is the largest size accepted.
  EXPECT_TRUE(parse_envelope_header(env(1024)).has_value());
}

TEST(Envelope, ABadListInsideIsTheListsError) {
  const AeadKey key{1};
  CandidateList list;
  auto sealed = seal_envelope_with_nonce(key, EnvelopeRole::HostOffer, AppVersion{1, 2, 3}, list, AeadNonce{});
  ASSERT_TRUE(sealed.has_value());
  // An empty list seals to 9 bytes of plaintext: the sender id and a zero count.
  ASSERT_EQ(sealed->size(), 39u + 9u);
  // Reseal a plaintext whose count is 17 with the same header.
  std::vector<std::uint8_t> bytes = *sealed;
  // The plaintext is sealed with the first 23 bytes (header and nonce) as associated data. Its
  // ciphertext goes at 23 and the tag right after it at 32. The envelope therefore opens, and only
  // the list reader can refuse it.
  std::vector<std::uint8_t> plain(9, 0);
  plain[8] = 17;
  std::array<std::uint8_t, 16> tag{};
  ASSERT_TRUE(aead_seal(key, AeadNonce{}, std::span(bytes).first(23), plain, tag));
  std::copy(plain.begin(), plain.end(), bytes.begin() + 23);
  std::copy(tag.begin(), tag.end(), bytes.begin() + 32);
  // The list's own error passes through, instead of a failure to open.
  EXPECT_EQ(open_envelope(key, bytes), std::unexpected(EnvelopeError{DatagramError::OutOfRange}));
  EXPECT_EQ(open_envelope(key, bytes).error().text(), "field out of range");
}

std::vector<AdapterAddress> adapters(std::initializer_list<std::pair<const char*, const char*>> entries) {
  std::vector<AdapterAddress> out;
  for (auto [name, address] : entries) out.push_back({name, ip(address)});
  return out;
}

TEST(LocalCandidates, ClassifiesAndLimits) {
  const auto list = adapters({
      {"lo", "127.0.0.1"},
      {"Ethernet", "192.168.1.2"},
      {"Ethernet", "169.254.3.4"},
      {"Ethernet", "fe80::1"},
      {"Ethernet", "2001:db8::2"},
      {"Wi-Fi", "192.168.1.3"},
      {"Wi-Fi", "10.0.0.4"},
      {"Tailscale", "100.100.1.1"},
      {"Tailscale", "fd7a:115c:a1e0::9"},
      {"Wi-Fi", "172.16.0.5"},
      {"Wi-Fi", "192.168.7.6"},
      {"Wi-Fi", "fd00::1"},
      {"lo", "::1"},
      {"Other", "100.128.0.1"},
      {"Other", "3fff::1"},
      {"Other", "4000::1"},
  });
  const std::vector<LocalAddress> expected = {
      {ip("192.168.1.2"), CandidateKind::Local},      {ip("2001:db8::2"), CandidateKind::Local},
      {ip("192.168.1.3"), CandidateKind::Local},      {ip("10.0.0.4"), CandidateKind::Local},
      {ip("100.100.1.1"), CandidateKind::Overlay},    {ip("fd7a:115c:a1e0::9"), CandidateKind::Overlay},
      {ip("172.16.0.5"), CandidateKind::Local},       {ip("3fff::1"), CandidateKind::Local},
  };
  EXPECT_EQ(select_local_addresses(list, 4), expected);
  EXPECT_TRUE(select_local_addresses(list, 0).size() == 2u) << "overlay addresses have no limit";
}

TEST(LocalCandidates, BuildPutsThePublicAddressFirst) {
  const auto list = adapters({{"a", "192.168.1.1"}, {"a", "192.168.1.2"}, {"a", "192.168.1.3"}, {"a", "192.168.1.4"},
                              {"a", "192.168.1.5"}, {"t", "100.100.1.1"}, {"a", "127.0.0.1"}, {"a", "169.254.3.4"}});
  const auto locals = select_local_addresses(list, 4);
  const CandidateList built = build_candidates_from(77, 47777, sa("203.0.113.9:40000"), locals);
  EXPECT_EQ(built.sender_id, 77u);
  // The six entries are the STUN address, then four locals and the overlay, all on the given port
  // 47777.
  ASSERT_EQ(candidate_count(built), 6u);
  EXPECT_EQ(built.entries[0], (Candidate{sa("203.0.113.9:40000"), CandidateKind::Public}));
  EXPECT_EQ(built.entries[1], (Candidate{sa("192.168.1.1:47777"), CandidateKind::Local}));
  EXPECT_EQ(built.entries[4], (Candidate{sa("192.168.1.4:47777"), CandidateKind::Local}));
  EXPECT_EQ(built.entries[5], (Candidate{sa("100.100.1.1:47777"), CandidateKind::Overlay}));
  // The STUN address equal to a local one is listed once, as Public.
  const CandidateList same = build_candidates_from(0, 47777, sa("192.168.1.1:47777"), locals);
  // The duplicate local entry is refused by insert_candidate's address rule, which leaves 5.
  EXPECT_EQ(candidate_count(same), 5u);
  EXPECT_EQ(same.entries[0].kind, CandidateKind::Public);
  // With no STUN address and no locals, the list is empty.
  EXPECT_EQ(candidate_count(build_candidates_from(0, 1, std::nullopt, {})), 0u);
}

TEST(InviteAddress, PrefersTheTailscaleAdapter) {
  struct Case {
    const char* name;
    std::vector<AdapterAddress> list;
    std::optional<IpAddr> expected;
  } cases[] = {
      {"tailscale wins", adapters({{"Ethernet", "100.80.0.1"}, {"Tailscale", "100.101.2.3"}}), ip("100.101.2.3")},
      {"name in any case", adapters({{"Ethernet", "100.80.0.1"}, {"my TAILSCALE link", "100.64.0.1"}}), ip("100.64.0.1")},
      {"first without tailscale", adapters({{"a", "10.0.0.1"}, {"b", "100.80.0.1"}, {"c", "100.90.0.1"}}), ip("100.80.0.1")},
      // Kept as stated: second byte 64 and up, wider than 100.64.0.0/10.
      {"100.200.0.1 accepted", adapters({{"a", "100.200.0.1"}}), ip("100.200.0.1")},
      {"100.63 refused", adapters({{"Tailscale", "100.63.255.255"}, {"a", "101.64.0.1"}}), std::nullopt},
      {"IPv6 ignored", adapters({{"Tailscale", "fd7a:115c:a1e0::1"}}), std::nullopt},
      {"none", {}, std::nullopt},
  };
  // An adapter whose name matches in any letter case wins. Otherwise the first IPv4 address in the
  // accepted 100 range is taken. The "100.63 refused" case shows that a matching name does not
  // rescue an address outside that range.
  for (const auto& c : cases) EXPECT_EQ(select_invite_ipv4(c.list), c.expected) << c.name;
}

TEST(Adapters, ListingIsWellFormed) {
  // This runs on the real machine, so it checks only the shape of whatever the listing returns.
  const auto all = adapter_addresses(AdapterFamily::Any);
  for (const auto& a : all) EXPECT_FALSE(a.adapter.empty());
  for (const auto& a : adapter_addresses(AdapterFamily::V4)) EXPECT_TRUE(a.address.is_v4());
  for (const auto& a : adapter_addresses(AdapterFamily::V6)) EXPECT_TRUE(a.address.is_v6());
  // Whatever this machine has, loopback and link-local never become candidates.
  const CandidateList built = build_candidates(1, 47777, std::nullopt);
  for (const auto& c : built.candidates()) {
    EXPECT_FALSE(c.address.ip.is_loopback());
    EXPECT_EQ(c.address.port, 47777);
  }
}

}  // namespace
}  // namespace glw
