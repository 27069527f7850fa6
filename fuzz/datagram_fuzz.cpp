// parse_datagram on arbitrary bytes; whatever parses must encode again and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "proto/datagram.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_message(const glw::Message& message) {
  std::uint8_t out[1200];
  const auto n = glw::encode_message(message, out);
  check(n.has_value());  // a parsed message always encodes (a Config passed its range rules)
  const auto again = glw::parse_datagram(std::span<const std::uint8_t>(out, *n));
  check(again.has_value());
  // Encoding masks the flag fields, so compare the second round with the first.
  std::uint8_t out2[1200];
  const auto n2 = glw::encode_message(std::get<glw::Message>(*again), out2);
  check(n2.has_value() && *n2 == *n && std::memcmp(out, out2, *n) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto parsed = glw::parse_datagram(bytes);
  if (!parsed) {
    check(!parsed.error().text().empty());
    return 0;
  }
  if (const auto* message = std::get_if<glw::Message>(&*parsed)) {
    check_message(*message);
  } else if (const auto* video = std::get_if<glw::VideoDatagram>(&*parsed)) {
    // The header writes back to the same 24 bytes, but for the masked flags and byte 23.
    std::uint8_t header[24];
    check(glw::write_video_header(video->header, header).has_value());
    for (std::size_t i = 0; i < 23; ++i) check(i == 14 ? header[i] == (data[i] & 3) : header[i] == data[i]);
    check(video->payload.data() == data + 24 && video->payload.size() == size - 24);
  } else if (const auto* audio = std::get_if<glw::AudioDatagram>(&*parsed)) {
    std::uint8_t header[16];
    check(glw::write_audio_header(audio->header, header).has_value());
    for (std::size_t i = 0; i < 16; ++i) check(i == 13 || header[i] == data[i]);
    check(audio->samples.size() == 4u * audio->header.frame_count);
  } else if (const auto* sealed = std::get_if<glw::SealedHeader>(&*parsed)) {
    check(std::size_t{sealed->header_length} + sealed->inner_length + 16 == size);
    check(sealed->inner_length >= 4 && sealed->inner_length <= 1200);
  } else if (const auto* foreign = std::get_if<glw::ForeignHello>(&*parsed)) {
    check(foreign->version != 0 && foreign->version != 2);
  }
  return 0;
}
