#pragma once
// Per-frame timing table: 512 slots (slot = sequence & 0x1FF) stamped without locks by the
// stages that handle a frame, and written as CSV when a run ends.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/io_error.hpp"

namespace glw {

inline constexpr std::size_t TRACE_SLOTS = 512;
inline constexpr std::size_t TRACE_COLUMNS = 9;

struct TraceRecord {
  std::array<std::atomic<std::uint64_t>, TRACE_COLUMNS> values{};
  std::atomic<std::uint64_t> tag{0};  // sequence + 1 of the owning frame; 0 = empty
};

// Host columns, in CSV order.
enum class HostTrace : std::uint8_t {
  Acquire, CopyDone, PrepDone, EncodeSubmit, EncodeDone, SendFirst, SendLast, Bytes, IsIdr
};
// Viewer columns, in CSV order; no stage stamps Lost.
enum class ViewerTrace : std::uint8_t {
  CaptureTs, HostUs, RecvFirst, RecvLast, DecodeSubmit, DecodeDone, InteropDone, Present, Lost
};

struct TraceRow {
  std::uint32_t seq;
  std::array<std::uint64_t, TRACE_COLUMNS> values;
};

class TraceTable {
 public:
  // The first stage of a frame claims its slot: zero the values, tag = seq + 1.
  void begin(std::uint32_t seq);
  // Writes only while the slot still belongs to `seq`; otherwise the value is dropped.
  void stamp(std::uint32_t seq, std::size_t column, std::uint64_t value);
  void stamp(std::uint32_t seq, HostTrace column, std::uint64_t value) {
    stamp(seq, static_cast<std::size_t>(column), value);
  }
  void stamp(std::uint32_t seq, ViewerTrace column, std::uint64_t value) {
    stamp(seq, static_cast<std::size_t>(column), value);
  }

  const TraceRecord& slot(std::size_t i) const { return slots_[i]; }

 private:
  std::array<TraceRecord, TRACE_SLOTS> slots_{};
};

// Every begun slot, oldest frame first (wrap-around order of the sequences).
std::vector<TraceRow> ordered_trace_rows(const TraceTable& table);

// Write the CSV (header + one line per row) through a temporary file renamed over `path`; the
// number of rows, or the io error. A failed write leaves what stood at `path` and no temporary
// file; anything but a regular file there (a FIFO) is refused without waiting on it.
IoResult<std::size_t> write_host_trace_csv(const TraceTable& table, const std::filesystem::path& path);
IoResult<std::size_t> write_viewer_trace_csv(const TraceTable& table, const std::filesystem::path& path);

}  // namespace glw
