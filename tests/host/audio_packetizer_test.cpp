/*
 * Tests two host helpers: the audio packetizer and the process-root lookup. The packetizer slices
 * timed byte buffers into 960-byte packets stamped 5000 us apart and pushes them onto a ring. Its
 * fill, pending bytes, pending timestamp and next sequence number carry state from one call to the
 * next. The table cases trace that state, and the later cases cover byte order, a full ring and
 * silence. The process cases check which matching process counts as the root of its own tree,
 * first on a fixed list and then on the live process list.
 */
#include "host/audio_packetizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/processes.hpp"
#include "platform/system.hpp"
#include "support/log_capture.hpp"

namespace glw {
namespace {

// One call to packetize_audio: the byte count, its capture time in microseconds, the silent flag,
// and the value written to every byte.
struct Buffer {
  std::size_t bytes;
  std::uint64_t t;
  bool silent = false;
  std::uint8_t value = 1;  // every byte of the buffer (0: a quiet buffer not flagged silent)
};

struct Expected {
  std::uint32_t sequence;
  std::uint32_t timestamp;
};

// The packets a sequence of buffers should produce, plus the fill and pending timestamp the
// packetizer should hold afterwards.
struct PacketizerCase {
  const char* name;
  std::vector<Buffer> buffers;
  std::vector<Expected> packets;
  std::size_t fill_after;
  std::uint64_t pending_timestamp_after;
};

// 960 bytes make 5000 us, so 480 bytes are 2500 us. A continuation is due at the pending time plus
// that span and is kept within 1000 us either side: 3400 is kept, 4000 and 1499 are not. Input is
// taken in whole 4-byte frames, so 7 bytes leave 4 and 3 leave 0.
TEST(Packetizer, Table) {
  const PacketizerCase cases[] = {
      {"1000 bytes: one packet, 40 pending from t + 5000", {{1000, 100}}, {{0, 100}}, 40, 5100},
      {"exactly one packet", {{960, 7}}, {{0, 7}}, 0, 7},
      {"two buffers continue one packet", {{480, 0}, {480, 2500}}, {{0, 0}}, 0, 0},
      {"continuation 900 us late is kept", {{480, 0}, {480, 3400}}, {{0, 0}}, 0, 0},
      {"continuation 1000 us early is kept", {{480, 0}, {480, 1500}}, {{0, 0}}, 0, 0},
      {"continuation 1500 us late drops the pending bytes", {{480, 0}, {480, 4000}}, {}, 480, 4000},
      {"continuation 1001 us early drops the pending bytes", {{480, 0}, {960, 1499}}, {{0, 1499}}, 0, 1499},
      {"7 bytes add one frame", {{7, 0}}, {}, 4, 0},
      {"3 bytes add nothing", {{3, 0}}, {}, 0, 0},
      {"a long buffer gives packets 5000 us apart", {{960 * 3 + 8, 1'000'000}},
       {{0, 1'000'000}, {1, 1'005'000}, {2, 1'010'000}}, 8, 1'015'000},
      {"silence uses no sequence number", {{960, 0}, {960, 5000, true}, {960, 10000}}, {{0, 0}, {1, 10000}}, 0, 10000},
      {"quiet bytes count as silence", {{960, 0, false, 0}, {960, 5000}}, {{0, 5000}}, 0, 5000},
      {"a silent-flagged buffer is zeros whatever it holds", {{960, 0, true, 9}}, {}, 0, 0},
      {"silence then sound inside one packet still sends", {{480, 0, true}, {480, 2500}}, {{0, 0}}, 0, 0},
      {"timestamps keep their low 32 bits", {{960, 0x1'0000'0010ull}}, {{0, 0x10}}, 0, 0x1'0000'0010ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh ring and packetizer, so no state carries over between cases.
    // Thirty-two slots hold every case's packets.
    auto [producer, consumer] = ring_pair<AudioPacket>(32);
    AudioPacketizer p;
    for (const auto& b : c.buffers) {
      const std::vector<std::uint8_t> bytes(b.bytes, b.value);
      packetize_audio(p, bytes, b.t, b.silent, producer);
    }
    std::vector<AudioPacket> got;
    while (auto packet = consumer.pop()) got.push_back(*packet);
    ASSERT_EQ(got.size(), c.packets.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].sequence, c.packets[i].sequence) << i;
      EXPECT_EQ(got[i].timestamp, c.packets[i].timestamp) << i;
    }
    EXPECT_EQ(p.fill, c.fill_after);
    // The pending timestamp is checked only when bytes are pending or a packet was sent, because
    // the cases that produce neither give no expected time.
    if (c.fill_after > 0 || !c.packets.empty()) {
      EXPECT_EQ(p.pending_timestamp_us, c.pending_timestamp_after);
    }
  }
}

// The second half starts at 3125 us, which is 600 bytes at 5000 us per 960 bytes. The first call
// sends nothing and returns false. The second call completes one packet from the first 960 bytes
// and keeps the last 240.
TEST(Packetizer, CopiesTheBytesInOrderAcrossBuffers) {
  auto [producer, consumer] = ring_pair<AudioPacket>(4);
  AudioPacketizer p;
  std::vector<std::uint8_t> bytes(1200);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  EXPECT_FALSE(packetize_audio(p, std::span(bytes).first(600), 0, false, producer));
  EXPECT_TRUE(packetize_audio(p, std::span(bytes).subspan(600), 3125, false, producer));
  const auto packet = consumer.pop();
  ASSERT_TRUE(packet);
  EXPECT_TRUE(std::equal(packet->pcm.begin(), packet->pcm.end(), bytes.begin()));
  EXPECT_EQ(p.fill, 240u);
  EXPECT_TRUE(std::equal(p.pending.begin(), p.pending.begin() + 240, bytes.begin() + 960));
}

// A ring of two takes sequences 0 and 1. Packets 2 and 3 are dropped but still use their numbers,
// so the packet at 20000 us is numbered 4. Both drops produce a single warning.
TEST(Packetizer, FullRingDropsThePacketButUsesItsNumberAndWarnsOnce) {
  test::LogCapture log;
  auto [producer, consumer] = ring_pair<AudioPacket>(2);
  AudioPacketizer p;
  const std::vector<std::uint8_t> bytes(960 * 4, 5);
  EXPECT_TRUE(packetize_audio(p, bytes, 0, false, producer));
  EXPECT_EQ(p.next_sequence, 4u);
  EXPECT_EQ(consumer.pop()->sequence, 0u);
  EXPECT_EQ(consumer.pop()->sequence, 1u);
  EXPECT_FALSE(consumer.pop());
  EXPECT_TRUE(packetize_audio(p, std::span(bytes).first(960), 20000, false, producer));
  EXPECT_EQ(consumer.pop()->sequence, 4u);
  EXPECT_EQ(log.count(LogLevel::Warn, "audio ring full; dropping 5 ms"), 1u);
}

// All-zero bytes and silent-flagged bytes both count as silence, so neither sends a packet or uses
// a sequence number.
TEST(Packetizer, OnlyZerosProduceNothing) {
  auto [producer, consumer] = ring_pair<AudioPacket>(4);
  AudioPacketizer p;
  const std::vector<std::uint8_t> zeros(960 * 2, 0);
  EXPECT_FALSE(packetize_audio(p, zeros, 0, false, producer));
  EXPECT_FALSE(packetize_audio(p, zeros, 10000, true, producer));
  EXPECT_EQ(p.next_sequence, 0u);
  EXPECT_FALSE(consumer.pop());
}

// The root is the first match in list order whose parent is not itself a match. If every match's
// parent matches, the first match is the root. Whole names are compared, and only ASCII letters
// fold case.
TEST(ProcessRoot, Table) {
  const std::vector<ProcessEntry> list = {
      {4, 0, "System"},
      {100, 4, "explorer.exe"},
      {210, 100, "Discord.exe"},   // the root: its parent is explorer
      {220, 210, "Discord.exe"},
      {230, 220, "discord.EXE"},
      {300, 310, "loop.exe"},      // two matches that are each other's parent
      {310, 300, "loop.exe"},
      {400, 100, "Überapp.exe"},
      {500, 999, "helper.exe"},
      {501, 998, "helper.exe"},
  };
  struct Case {
    const char* name;
    std::optional<std::uint32_t> root;
  };
  const Case cases[] = {
      {"Discord.exe", 210u},
      {"discord.exe", 210u},
      {"DISCORD.EXE", 210u},
      {"Discord", std::nullopt},
      {"Discord.exe ", std::nullopt},
      {"loop.exe", 300u},          // every parent matched: the first match
      {"helper.exe", 500u},        // two roots: the first in list order
      {"überapp.exe", std::nullopt},  // only ASCII letters fold
      {"Überapp.exe", 400u},
      {"explorer.exe", 100u},
      {"", std::nullopt},
      {"missing.exe", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_process_root(list, c.name), c.root) << c.name;
  // An empty list has no root.
  EXPECT_EQ(find_process_root({}, "a.exe"), std::nullopt);
}

TEST(ProcessRoot, FindsThisTestAmongTheRunningProcesses) {
  const auto processes = list_processes();
  ASSERT_TRUE(processes);
  const auto exe = current_exe_path();
  ASSERT_TRUE(exe);
  const std::uint32_t self = current_process_id();
  const auto me = std::find_if(processes->begin(), processes->end(), [&](const ProcessEntry& p) { return p.pid == self; });
  ASSERT_NE(me, processes->end());
  // exe_name holds only the file name, not the full path.
  EXPECT_EQ(me->exe_name, exe->filename().string());
  // The test is not started by another copy of itself: it is its own tree's root.
  EXPECT_EQ(find_process_root(*processes, exe->filename().string()), self);
}

}  // namespace
}  // namespace glw
