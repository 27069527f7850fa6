#pragma once
// The program's large buffers (send buffers, frame buffers, picture planes) as zeroed bytes
// whose allocation fails without an exception: a process short of memory ends its share or
// watch with an error that says so, rather than with std::bad_alloc on some thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>

namespace glw {

// `size` zeroed bytes, or null when the memory is not there.
inline std::unique_ptr<std::uint8_t[]> allocate_bytes(std::size_t size) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]());
}

// Bytes of a fixed capacity whose size may shrink and grow again within it, as a picture's
// planes do when the picture changes size inside its slot.
class ByteArray {
 public:
  ByteArray() = default;

  // `size` zeroed bytes (size and capacity both `size`); nothing when the memory is not there.
  static std::optional<ByteArray> allocate(std::size_t size) {
    ByteArray array;
    array.bytes_ = allocate_bytes(size);
    if (!array.bytes_) return std::nullopt;
    array.size_ = array.capacity_ = size;
    return array;
  }

  // Within the capacity only: false, and no change, beyond it.
  bool resize(std::size_t size) {
    if (size > capacity_) return false;
    size_ = size;
    return true;
  }

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
  std::uint8_t* begin() { return data(); }
  std::uint8_t* end() { return data() + size_; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size_; }
  std::span<std::uint8_t> span() { return {data(), size_}; }
  std::span<const std::uint8_t> span() const { return {data(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace glw
