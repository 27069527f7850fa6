/*
 * Tests of the frame trace table and its two CSV writers. Frames are begun by sequence number into
 * a fixed ring of slots, where seq and seq + 512 share one slot, and are then stamped field by
 * field. ordered_trace_rows reads the frames back oldest first. The host and viewer writers turn
 * the same table into a CSV under their own header and return either the row count or an IoError
 * with a text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/trace.hpp"
#include "support/test_env.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "support/blocking_fifo.hpp"
#include "support/full_tmpfs.hpp"
#endif

namespace glw {
namespace {

// The exact first line each writer must produce, compared byte for byte including the newline;
// both have ten columns, frame_seq first.
constexpr const char* HOST_HEADER =
    "frame_seq,t_acquire,t_copy_done,t_prep_done,t_encode_submit,t_encode_done,t_send_first,t_send_last,bytes,is_idr\n";
constexpr const char* VIEWER_HEADER =
    "frame_seq,capture_ts_us,host_us,t_recv_first,t_recv_last,t_decode_submit,t_decode_done,t_interop_done,t_present,lost\n";

// An empty table is still a success: each writer reports 0 rows and leaves a file holding the
// header alone.
TEST(Trace, EmptyTableWritesOnlyTheHeader) {
  test::TempDir dir;
  auto table = std::make_unique<TraceTable>();
  EXPECT_EQ(write_host_trace_csv(*table, dir / "h.csv"), 0u);
  EXPECT_EQ(test::read_text(dir / "h.csv"), HOST_HEADER);
  EXPECT_EQ(write_viewer_trace_csv(*table, dir / "v.csv"), 0u);
  EXPECT_EQ(test::read_text(dir / "v.csv"), VIEWER_HEADER);
}

// 600 frames fill 512 slots, so the first 88 (600 - 512) are overwritten; the rows must run from
// seq 88 to 599, and row i must carry the Bytes stamp (88 + i) * 10, showing each stamp stayed
// with its own frame.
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

// The loop begins the six values up to 4294967295 and then 0 to 5, 12 frames in all; the rows must
// come out in that begin order, so 0 to 5 follow the large values rather than sorting before them.
TEST(Trace, OrdersAcrossTheU32Wrap) {
  auto table = std::make_unique<TraceTable>();
  for (std::uint32_t seq = 4294967290u; seq != 6; ++seq) table->begin(seq);
  const auto rows = ordered_trace_rows(*table);
  ASSERT_EQ(rows.size(), 12u);
  std::uint32_t expected = 4294967290u;
  for (const auto& row : rows) EXPECT_EQ(row.seq, expected++);
}

// A stamp lands only on the frame that holds the slot: seq 3 was never begun, so it leaves no row,
// and after begin(519) the stamp for 7 is dropped (EncodeDone stays 0) while 519 keeps SendLast 5.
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

// Host and viewer fields share one table. The largest u32 seq and the largest u64 stamp must print
// in full decimal, 0 begun after 4294967295 must come out after it, and any field never stamped
// prints 0.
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

// The parent folder "missing" is never created, so the write must fail with a non-empty error
// text.
TEST(Trace, ReportsAnUnwritablePath) {
  test::TempDir dir;
  auto table = std::make_unique<TraceTable>();
  auto r = write_host_trace_csv(*table, dir / "missing" / "t.csv");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().text.empty());
}

#ifndef _WIN32
// Returns the file names in `folder` in the directory iterator's order; the callers compare
// against a single name, so that order does not matter.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// A write that fails half-way (a full disk here; the file-size limit fails the same way) leaves
// the old trace as it was and no temporary file: the trace is written beside it and renamed over
// it once whole, so a stop cut off during the write cannot leave a cut file either.
TEST(Trace, AFailedWriteLeavesTheOldTraceAndNoTemporaryFile) {
  test::TempDir dir;
  auto table = std::make_unique<TraceTable>();
  // Every slot gets a 13-digit Acquire stamp, so each row is long and the whole file cannot fit
  // where the old trace already fills the disk.
  for (std::uint32_t seq = 0; seq < TRACE_SLOTS; ++seq) {
    table->begin(seq);
    table->stamp(seq, HostTrace::Acquire, 1'000'000'000'000 + seq);
  }
  const auto path = dir / "trace.csv";
  const std::string old_trace = "frame_seq,an,older,trace\n0,1,2,3\n";
  // The old trace takes the disk's one page; the new one is far larger.
  const auto failed = test::on_small_tmpfs(dir.path(), [&] {
    test::write_text(path, old_trace);
    const auto written = write_host_trace_csv(*table, path);
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().text.find("No space left on device"), std::string::npos) << written.error().text;
    EXPECT_EQ(test::read_text(path), old_trace);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"trace.csv"});
  });
  // A set `failed` means the small tmpfs could not be set up. When running as root that counts as
  // a failure; otherwise the test is skipped.
  if (failed) {
    if (::geteuid() == 0) ADD_FAILURE() << "no full disk to write on: " << *failed;
    GTEST_SKIP() << "mounting a full tmpfs needs root: " << *failed;
  }
}

// A FIFO at the trace's path that nobody reads is refused at once, never waited on, and stays.
TEST(Trace, AFifoAtThePathIsRefusedWithoutWaitingOnIt) {
  test::TempDir dir;
  auto table = std::make_unique<TraceTable>();
  const auto fifo = dir / "trace.csv";
  ASSERT_TRUE(test::make_fifo(fifo));
  // `written` starts out as a success, so the ASSERT_FALSE below passes only if the writer itself
  // returned an error.
  IoResult<std::size_t> written = 0u;
  EXPECT_TRUE(test::returns_without_waiting_on({fifo}, [&] { written = write_host_trace_csv(*table, fifo); }))
      << "the trace waited for a reader";
  ASSERT_FALSE(written.has_value());
  // The refusal text is the path followed by ": a FIFO, not a regular file".
  EXPECT_EQ(written.error().text, fifo.string() + ": a FIFO, not a regular file");
  struct stat st {};
  // lstat does not follow links, so a FIFO replaced by a file or a link of the same name fails
  // this check.
  EXPECT_TRUE(::lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"trace.csv"});
}
#endif

}  // namespace
}  // namespace glw
