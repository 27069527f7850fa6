#include <gtest/gtest.h>

#include <memory>

#include "app/trace.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

constexpr const char* HOST_HEADER =
    "frame_seq,t_acquire,t_copy_done,t_prep_done,t_encode_submit,t_encode_done,t_send_first,t_send_last,bytes,is_idr\n";
constexpr const char* VIEWER_HEADER =
    "frame_seq,capture_ts_us,host_us,t_recv_first,t_recv_last,t_decode_submit,t_decode_done,t_interop_done,t_present,lost\n";

TEST(Trace, EmptyTableWritesOnlyTheHeader) {
  test::TempDir dir;
  auto table = std::make_unique<TraceTable>();
  EXPECT_EQ(write_host_trace_csv(*table, dir / "h.csv"), 0u);
  EXPECT_EQ(test::read_text(dir / "h.csv"), HOST_HEADER);
  EXPECT_EQ(write_viewer_trace_csv(*table, dir / "v.csv"), 0u);
  EXPECT_EQ(test::read_text(dir / "v.csv"), VIEWER_HEADER);
}

TEST(Trace, KeepsTheLast512FramesOldestFirst) {
  auto table = std::make_unique<TraceTable>();
  for (std::uint32_t seq = 0; seq < 600; ++seq) {
    table->begin(seq);
    table->stamp(seq, HostTrace::Bytes, seq * 10);
  }
  const auto rows = ordered_trace_rows(*table);
  ASSERT_EQ(rows.size(), 512u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].seq, 88 + i);
    EXPECT_EQ(rows[i].values[static_cast<std::size_t>(HostTrace::Bytes)], (88 + i) * 10);
  }
}

TEST(Trace, OrdersAcrossTheU32Wrap) {
  auto table = std::make_unique<TraceTable>();
  for (std::uint32_t seq = 4294967290u; seq != 6; ++seq) table->begin(seq);
  const auto rows = ordered_trace_rows(*table);
  ASSERT_EQ(rows.size(), 12u);
  std::uint32_t expected = 4294967290u;
  for (const auto& row : rows) EXPECT_EQ(row.seq, expected++);
}

TEST(Trace, StampsOnlyTheOwningFrame) {
  auto table = std::make_unique<TraceTable>();
  table->stamp(3, HostTrace::Acquire, 1);  // never begun: dropped
  EXPECT_TRUE(ordered_trace_rows(*table).empty());
  table->begin(7);
  table->begin(7 + 512);  // a newer frame takes the slot
  table->stamp(7, HostTrace::EncodeDone, 99);
  table->stamp(7 + 512, HostTrace::SendLast, 5);
  const auto rows = ordered_trace_rows(*table);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].seq, 7u + 512);
  EXPECT_EQ(rows[0].values[static_cast<std::size_t>(HostTrace::EncodeDone)], 0u);
  EXPECT_EQ(rows[0].values[static_cast<std::size_t>(HostTrace::SendLast)], 5u);
}

TEST(Trace, WritesRowsInDecimal) {
  test::TempDir dir;
  auto table = std::make_unique<TraceTable>();
  table->begin(4294967295u);
  table->stamp(4294967295u, ViewerTrace::CaptureTs, 18446744073709551615ull);
  table->begin(0);
  table->stamp(0, ViewerTrace::Present, 12);
  ASSERT_EQ(write_viewer_trace_csv(*table, dir / "v.csv"), 2u);
  EXPECT_EQ(test::read_text(dir / "v.csv"), std::string(VIEWER_HEADER) +
                                                "4294967295,18446744073709551615,0,0,0,0,0,0,0,0\n"
                                                "0,0,0,0,0,0,0,0,12,0\n");
}

TEST(Trace, ReportsAnUnwritablePath) {
  test::TempDir dir;
  auto table = std::make_unique<TraceTable>();
  auto r = write_host_trace_csv(*table, dir / "missing" / "t.csv");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().text.empty());
}

}  // namespace
}  // namespace glw
