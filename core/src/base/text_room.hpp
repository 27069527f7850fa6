#pragma once
// Text written into room set aside beforehand and cut where the room ends: for the reports that
// must be made without allocating (a crash with the memory used up or the heap broken).
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

namespace glw {

class TextRoom {
 public:
  explicit TextRoom(std::span<char> room) : room_(room) {}

  template <typename... Args>
  void add(fmt::format_string<Args...> format, Args&&... args) {
    const std::size_t left = room_.size() - used_;
    const auto written = fmt::format_to_n(room_.data() + used_, left, format, std::forward<Args>(args)...);
    used_ += std::min(written.size, left);
  }
  void add(std::string_view text) { add("{}", text); }

  std::size_t size() const { return used_; }
  std::string_view text() const { return {room_.data(), used_}; }
  // The room's last byte becomes `last` unless the text already ends with it (a cut line still
  // ends with its line feed).
  void end_with(char last) {
    if (room_.empty() || (used_ != 0 && room_[used_ - 1] == last)) return;
    if (used_ == room_.size()) --used_;
    room_[used_++] = last;
  }

 private:
  std::span<char> room_;
  std::size_t used_ = 0;
};

}  // namespace glw
