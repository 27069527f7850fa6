#pragma once
// A decoder session that decodes nothing: attempts that never reach a picture open it.
#include "platform/video_decoder.hpp"

namespace glw::test {

class FakeDecoderSession final : public DecoderSession {
 public:
  DecoderCaps caps_value{true, 4096, 2304};
  DecoderCaps caps() const override { return caps_value; }
  std::expected<void, GpuError> recreate(std::uint32_t, std::uint32_t) override { return {}; }
  bool has_decoder() const override { return false; }
  std::expected<std::optional<DecodedPicture>, GpuError> feed(std::span<const std::uint8_t>, std::int64_t) override {
    return std::nullopt;
  }
  std::uint32_t decode_failures() const override { return 0; }
  bool too_large() const override { return false; }
  std::expected<void, GpuError> copy_to_slot(const DecodedPicture&, PlaneSlot&) override { return {}; }
};

}  // namespace glw::test
