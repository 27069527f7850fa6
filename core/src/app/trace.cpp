#include "app/trace.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "platform/system.hpp"

namespace glw {

void TraceTable::begin(std::uint32_t seq) {
  TraceRecord& r = slots_[seq & 0x1FF];
  for (auto& v : r.values) v.store(0, std::memory_order_relaxed);
  r.tag.store(static_cast<std::uint64_t>(seq) + 1, std::memory_order_relaxed);
}

void TraceTable::stamp(std::uint32_t seq, std::size_t column, std::uint64_t value) {
  TraceRecord& r = slots_[seq & 0x1FF];
  if (r.tag.load(std::memory_order_relaxed) == static_cast<std::uint64_t>(seq) + 1)
    r.values[column].store(value, std::memory_order_relaxed);
}

std::vector<TraceRow> ordered_trace_rows(const TraceTable& table) {
  std::vector<TraceRow> rows;
  for (std::size_t i = 0; i < TRACE_SLOTS; ++i) {
    const TraceRecord& r = table.slot(i);
    const std::uint64_t seq = r.tag.load(std::memory_order_relaxed) - 1;  // tag 0 wraps past 2^32
    if (seq >= (std::uint64_t{1} << 32)) continue;
    TraceRow row{static_cast<std::uint32_t>(seq), {}};
    for (std::size_t c = 0; c < TRACE_COLUMNS; ++c) row.values[c] = r.values[c].load(std::memory_order_relaxed);
    rows.push_back(row);
  }
  if (rows.size() < 2) return rows;
  std::uint32_t newest = rows.front().seq;
  for (const auto& row : rows)
    if (static_cast<std::int32_t>(row.seq - newest) >= 0) newest = row.seq;
  std::stable_sort(rows.begin(), rows.end(), [newest](const TraceRow& a, const TraceRow& b) {
    return static_cast<std::int32_t>(newest - a.seq) < static_cast<std::int32_t>(newest - b.seq);
  });
  std::reverse(rows.begin(), rows.end());
  return rows;
}

namespace {

constexpr std::string_view HOST_COLUMNS[TRACE_COLUMNS] = {
    "t_acquire", "t_copy_done", "t_prep_done", "t_encode_submit", "t_encode_done",
    "t_send_first", "t_send_last", "bytes", "is_idr"};
constexpr std::string_view VIEWER_COLUMNS[TRACE_COLUMNS] = {
    "capture_ts_us", "host_us", "t_recv_first", "t_recv_last", "t_decode_submit",
    "t_decode_done", "t_interop_done", "t_present", "lost"};

// The whole CSV goes to a temporary file that is renamed over the path once it is on disk, as
// saves do: a write that fails (a full disk, the file-size limit) or a stop cut off half-way
// leaves what stood there as it was. Only a regular file is written over, so a FIFO at the path
// that nobody reads never holds up the end of a run.
IoResult<std::size_t> write_trace_csv(const TraceTable& table, const std::filesystem::path& path,
                                      const std::string_view (&columns)[TRACE_COLUMNS]) {
  std::string text = "frame_seq";
  for (auto name : columns) {
    text += ',';
    text += name;
  }
  text += '\n';
  const auto rows = ordered_trace_rows(table);
  for (const TraceRow& row : rows) {
    fmt::format_to(std::back_inserter(text), "{}", row.seq);
    for (auto v : row.values) fmt::format_to(std::back_inserter(text), ",{}", v);
    text += '\n';
  }
  if (auto written = replace_regular_file(path, text, fmt::format(".{}.tmp", current_process_id())); !written)
    return std::unexpected(written.error());
  return rows.size();
}

}  // namespace

IoResult<std::size_t> write_host_trace_csv(const TraceTable& table, const std::filesystem::path& path) {
  return write_trace_csv(table, path, HOST_COLUMNS);
}

IoResult<std::size_t> write_viewer_trace_csv(const TraceTable& table, const std::filesystem::path& path) {
  return write_trace_csv(table, path, VIEWER_COLUMNS);
}

}  // namespace glw
