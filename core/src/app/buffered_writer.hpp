#pragma once
// A file behind an 8192-byte write buffer, flushed when it fills or on request.
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace glw {

class BufferedWriter {
 public:
  static constexpr std::size_t CAPACITY = 8192;

  explicit BufferedWriter(File file) : file_(std::move(file)) { buffer_.reserve(CAPACITY); }
  BufferedWriter(BufferedWriter&&) = default;
  BufferedWriter& operator=(BufferedWriter&&) = default;
  ~BufferedWriter() { (void)flush(); }

  IoResult<void> write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > CAPACITY) {
      if (auto r = flush(); !r) return r;
      if (bytes.size() >= CAPACITY) return file_.write_all(bytes);
    }
    buffer_.append(bytes);
    return {};
  }

  IoResult<void> flush() {
    if (buffer_.empty() || !file_.is_open()) return {};
    auto r = file_.write_all(buffer_);
    buffer_.clear();  // a failed write is not retried: the bytes would repeat
    return r;
  }

 private:
  File file_;
  std::string buffer_;
};

}  // namespace glw
