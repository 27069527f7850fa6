// The Windows share's video path on Direct3D 11 as far as Wine runs it: desktop images copied as
// the duplication's are, the capture pipeline with the production encoder adapter, pointer
// planes uploaded per shape, and the prep pass on the GPU drawing each picture straight into the
// planes of the input that is encoded next. Wine's D3D11 has no NV12 textures, so each input is
// an R8 and an R8G8 plane texture here, and the session behind them reads the planes back
// instead of running NVENC; every picture must equal the CPU reference within one step.
#include <d3d11.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "capture/capture_fakes.hpp"
#include "host/pointer_shape.hpp"
#include "host/prep_reference.hpp"
#include "host/seam_encoder.hpp"
#include "platform/win/d3d_device.hpp"
#include "platform/win/desktop_duplication.hpp"
#include "platform/win/gpu_prep_encoder.hpp"
#include "platform/win/prep_pass.hpp"

namespace glw {
namespace {

using win::ComRef;

// One input's picture as the session found it when asked to encode it.
struct SeenPicture {
  // Index of the encoder input the session was asked to encode, compared with the turn order at
  // the end of the test.
  std::uint32_t input = 0;
  // Read-back bytes of the R8 luma plane and the R8G8 chroma plane, compared with the CPU
  // reference's planes.
  std::vector<std::uint8_t> luma, chroma;
};

// Stands in for one NV12 input: two plane textures, the chroma one half the size on each side.
struct PlaneInput {
  ComRef<ID3D11Texture2D> luma, chroma;
};

// Initial data is given only when pixels are passed, so plane targets are made without contents. A
// failure is recorded but an empty reference is returned, letting the caller's own checks fail
// instead of aborting here.
ComRef<ID3D11Texture2D> texture(const D3dDevice& device, std::uint32_t w, std::uint32_t h, DXGI_FORMAT format,
                                UINT bind, const void* pixels = nullptr, UINT pitch = 0) {
  // Pitch is the row stride in bytes; the slice pitch is unused for 2D textures.
  const D3D11_SUBRESOURCE_DATA data{pixels, pitch, 0};
  auto made = create_texture_2d(device, w, h, format, bind, pixels != nullptr ? &data : nullptr);
  EXPECT_TRUE(made.has_value()) << made.error().text();
  return made ? std::move(*made) : ComRef<ID3D11Texture2D>{};
}

// Stands in for the NVENC session: reads back the planes of the input it encodes.
class ReadBackSession final : public VideoEncoder {
 public:
  // The seen list is shared with the test, so pictures stay readable after the pipeline has taken
  // over the session.
  ReadBackSession(D3dDevice device, std::vector<PlaneInput> inputs, const EncoderParams& params,
                  std::shared_ptr<std::vector<SeenPicture>> seen)
      : device_(std::move(device)), inputs_(std::move(inputs)), params_(params), seen_(std::move(seen)) {}

  const EncoderParams& params() const override { return params_; }
  std::uint32_t input_count() const override { return static_cast<std::uint32_t>(inputs_.size()); }
  Nv12Picture* cpu_input(std::uint32_t) override { return nullptr; }

  // Both planes of the requested input are read back at encode time, so each recorded picture is
  // what the prep pass had drawn there by then. An index past the inputs or a failed read-back
  // returns an error before any picture is recorded or counted.
  std::expected<EncodedPicture, GpuError> encode(std::uint32_t index, bool force_idr, std::uint32_t) override {
    if (index >= inputs_.size()) return std::unexpected(GpuError::text_only("no such encoder input"));
    auto y = read_back_texture(device_, inputs_[index].luma.get());
    auto uv = read_back_texture(device_, inputs_[index].chroma.get());
    if (!y || !uv) return std::unexpected(GpuError::text_only("read-back failed"));
    seen_->push_back({index, std::move(y->bytes), std::move(uv->bytes)});
    EncodedPicture picture(this);
    // The first picture is always IDR and later ones only when forced; frame_index counts
    // successful encodes from 0.
    picture.kind = count_ == 0 || force_idr ? PictureKind::Idr : PictureKind::Predicted;
    picture.bytes = bytes_;
    picture.frame_index = count_++;
    return picture;
  }
  // Only records the new rate; the read-back output does not depend on it.
  std::expected<void, GpuError> set_bitrate(std::uint32_t kbps) override {
    params_.kbps = kbps;
    return {};
  }

 protected:
  void release_output() override {}

 private:
  D3dDevice device_;
  std::vector<PlaneInput> inputs_;
  EncoderParams params_;
  std::shared_ptr<std::vector<SeenPicture>> seen_;
  // A fixed 500-byte payload of 0x5A stands in for the bitstream.
  std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(500, 0x5A);
  std::uint64_t count_ = 0;
};

// One acquire: a new desktop texture (or none), the pointer, and whether a new shape comes.
struct Step {
  // An empty reference means the desktop did not change on this acquire; only pointer data comes.
  ComRef<ID3D11Texture2D> image;
  PrepPointer pointer;
  // When set, the acquire reports shape_bytes_.size() bytes of new shape.
  bool shape = false;
};

// The duplication's part: every new image is copied into the shared desktop copy, the
// encoder it opens prepares from that copy into plane textures.
class TextureCapture final : public ScreenCapture {
 public:
  // Steps are taken front to back, one per acquire; the clock is the one the pipeline reads, so
  // timestamps move with the steps.
  TextureCapture(test::FakeClock& clock, D3dDevice device, DesktopMode mode, std::deque<Step> steps,
                 PointerShape shape, std::vector<std::uint8_t> shape_bytes,
                 std::shared_ptr<std::vector<SeenPicture>> seen)
      : clock_(clock), device_(std::move(device)), mode_(mode), steps_(std::move(steps)), shape_(shape),
        shape_bytes_(std::move(shape_bytes)), seen_(std::move(seen)) {}

  const DesktopMode& mode() const override { return mode_; }

  // With no steps left the acquire acts as a timed-out wait: the clock moves by the full timeout
  // and an empty result returns.
  std::expected<AcquireResult, DeviceError> acquire(std::uint32_t timeout_ms) override {
    if (steps_.empty()) {
      clock_.advance_us(std::uint64_t{timeout_ms} * 1000);
      return AcquireResult{};
    }
    const Step step = steps_.front();
    steps_.pop_front();
    // 17 ms per step, so consecutive timestamps differ by 17000 us.
    clock_.advance_us(17'000);  // one 60 Hz frame later
    AcquireResult result{AcquireStatus::Frame, {}};
    // The copy and present_us happen only for a new image, so a pointer-only step leaves
    // present_us unset and the shared copy still holds the previous desktop.
    if (step.image) {
      // A failed copy ends the acquire with the copy's device error.
      if (auto copied = win::copy_to_shader_texture(*copy_, device_, step.image.get()); !copied) {
        return std::unexpected(copied.error());
      }
      result.frame.present_us = clock_.now_us();
    }
    // Pointer position and visibility are reported on every step, with or without a new image.
    result.frame.pointer_update_us = clock_.now_us();
    result.frame.pointer_x = step.pointer.x;
    result.frame.pointer_y = step.pointer.y;
    result.frame.pointer_visible = step.pointer.visible;
    if (step.shape) result.frame.shape_bytes = static_cast<std::uint32_t>(shape_bytes_.size());
    return result;
  }

  // Recreation always fails here, naming the call a duplication would be reopened with.
  std::expected<void, DeviceError> recreate() override {
    return std::unexpected(DeviceError::returned_nothing("DuplicateOutput1"));
  }
  // Fails the test if called: the desktop here lives only in the GPU copy and the GPU path must
  // never read it into memory.
  DesktopImage image() const override {
    ADD_FAILURE() << "the GPU path read the desktop image into memory";
    return {};
  }
  // True once the first copy has made the shader view; before any image there is nothing to
  // prepare from.
  bool has_image() const override { return static_cast<bool>(copy_->view); }

  // The caller's buffer is grown when too small and never shrunk; the same shape is returned each
  // time.
  std::expected<PointerShape, DeviceError> pointer_shape(std::vector<std::uint8_t>& buffer) override {
    if (buffer.size() < shape_bytes_.size()) buffer.resize(shape_bytes_.size());
    std::copy(shape_bytes_.begin(), shape_bytes_.end(), buffer.begin());
    return shape_;
  }

  // Builds what the share's encoder builds: input_count pairs of plane textures at the encode
  // size, a render target view per plane, and a prep pass sized to the desktop mode with its
  // rotation, all tied to the shared desktop copy. The session is given the same textures, so it
  // reads back exactly what the pass drew.
  std::expected<std::unique_ptr<VideoEncoder>, GpuError> open_encoder(const EncoderParams& params,
                                                                      std::uint32_t input_count) override {
    std::vector<PlaneInput> inputs;
    std::vector<ComRef<ID3D11Texture2D>> planes;
    for (std::uint32_t i = 0; i < input_count; ++i) {
      // The chroma plane's sides use integer division by 2.
      PlaneInput input{texture(device_, params.width, params.height, DXGI_FORMAT_R8_UNORM, D3D11_BIND_RENDER_TARGET),
                       texture(device_, params.width / 2, params.height / 2, DXGI_FORMAT_R8G8_UNORM,
                               D3D11_BIND_RENDER_TARGET)};
      inputs.push_back(input);
    }
    std::vector<win::PrepTargets> targets;
    for (const PlaneInput& input : inputs) {
      auto luma = win::plane_target(device_, input.luma.get(), DXGI_FORMAT_R8_UNORM);
      auto chroma = win::plane_target(device_, input.chroma.get(), DXGI_FORMAT_R8G8_UNORM);
      // Any plane without a render target view fails the whole open.
      if (!luma || !chroma) return std::unexpected(GpuError::text_only("plane targets"));
      targets.push_back({std::move(*luma), std::move(*chroma)});
    }
    auto pass = win::GpuPrepPass::create(device_, mode_.width, mode_.height, static_cast<std::uint8_t>(mode_.rotation));
    // The pass's device error is carried over into a GpuError.
    if (!pass) return std::unexpected(GpuError(pass.error()));
    auto session = std::make_unique<ReadBackSession>(device_, std::move(inputs), params, seen_);
    return win::make_gpu_prep_encoder(std::move(*pass), std::move(targets), copy_, std::move(session));
  }

 private:
  test::FakeClock& clock_;
  D3dDevice device_;
  DesktopMode mode_;
  std::deque<Step> steps_;
  PointerShape shape_;
  std::vector<std::uint8_t> shape_bytes_;
  std::shared_ptr<std::vector<SeenPicture>> seen_;
  // One copy shared between acquire, which writes it, and the encoder, which reads it; the shared
  // pointer keeps it alive for both.
  std::shared_ptr<win::DesktopCopy> copy_ = std::make_shared<win::DesktopCopy>();
};

// A desktop in the source's orientation: random BGRA, or half floats from 0 to 4 for HDR.
struct Desktop {
  // Rows are packed: pitch is width times 4 for BGRA or times 8 for four half floats.
  std::vector<std::uint8_t> bytes;
  std::size_t pitch = 0;
  std::uint32_t width = 0, height = 0;
  bool hdr = false;
  // The image points into bytes without owning them, so it is valid only while this Desktop lives
  // unchanged.
  DesktopImage view() const {
    return {bytes.data(), pitch, width, height, hdr ? DesktopFormat::Rgba16f : DesktopFormat::Bgra8};
  }
};

// Width and height are the source's own sides, already swapped by the caller for a quarter turn.
Desktop random_desktop(std::mt19937& rng, std::uint32_t w, std::uint32_t h, bool hdr) {
  Desktop d{{}, std::size_t{w} * (hdr ? 8 : 4), w, h, hdr};
  d.bytes.resize(d.pitch * h);
  if (!hdr) {
    for (auto& b : d.bytes) b = static_cast<std::uint8_t>(rng());
    return d;
  }
  // Half-float bit patterns for the seven levels.
  const std::uint16_t halves[] = {0x0000, 0x2E66, 0x3800, 0x3C00, 0x3E00, 0x4000, 0x4400};  // 0 .. 4
  for (std::size_t i = 0; i < d.bytes.size(); i += 2) {
    // Every fourth half, the alpha channel, is fixed at 1.0; the other three take one of the seven
    // levels. Each value is stored low byte first.
    const std::uint16_t v = (i / 2) % 4 == 3 ? 0x3C00 : halves[rng() % 7];
    d.bytes[i] = static_cast<std::uint8_t>(v);
    d.bytes[i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return d;
}

// Largest absolute byte difference; a size mismatch returns 256, above any byte difference, so the
// at-most-one checks fail.
int worst_difference(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want) {
  if (got.size() != want.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(int{got[i]} - int{want[i]}));
  return worst;
}

struct Case {
  const char* name;
  std::uint32_t width, height;
  Rotation rotation;
  PointerShapeKind kind;
  bool hdr;
};

// Per case: four acquires through the real pipeline, then every picture the session read back is
// checked against the CPU reference for the desktop and pointer of that acquire.
TEST(GpuPrepPipeline, EveryPictureIsPreparedOnTheGpuIntoTheInputItEncodes) {
  auto device = create_default_device();
  if (!device) GTEST_SKIP() << "no Direct3D 11 device: " << device.error().text();
  const Case cases[] = {
      {"odd desktop, colour pointer", 67, 33, Rotation::Identity, PointerShapeKind::Color, false},
      {"HDR desktop turned once, monochrome pointer", 48, 32, Rotation::Rotate90, PointerShapeKind::Monochrome, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A quarter turn swaps the source's sides: the 48x32 case turned once reads a 32x48 source.
    const bool turned = c.rotation == Rotation::Rotate90 || c.rotation == Rotation::Rotate270;
    const std::uint32_t sw = turned ? c.height : c.width, sh = turned ? c.width : c.height;
    // Seeded from the size so each case gets the same pixels on every run.
    std::mt19937 rng(c.width * 7 + c.height);

    // Three desktops and four acquires: an image with the pointer's shape, the pointer moving
    // half off the picture, a new image with the pointer hidden, a new image with it back.
    std::vector<Desktop> desktops;
    std::deque<Step> steps;
    const DXGI_FORMAT format = c.hdr ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_B8G8R8A8_UNORM;
    for (int i = 0; i < 3; ++i) desktops.push_back(random_desktop(rng, sw, sh, c.hdr));
    auto upload = [&](const Desktop& d) {
      return texture(*device, sw, sh, format, D3D11_BIND_RENDER_TARGET, d.bytes.data(), static_cast<UINT>(d.pitch));
    };
    // Indexed like the steps; -3 puts the pointer partly left of the picture.
    const PrepPointer pointers[] = {{10, 5, true}, {-3, 20, true}, {10, 5, false}, {30, 10, true}};
    steps.push_back({upload(desktops[0]), pointers[0], true});
    steps.push_back({{}, pointers[1], false});
    steps.push_back({upload(desktops[1]), pointers[2], false});
    steps.push_back({upload(desktops[2]), pointers[3], false});
    // Which desktop each picture shows: the second acquire has no image, so it still shows desktop
    // 0.
    const std::size_t desktop_of[] = {0, 0, 1, 2};

    const bool mono = c.kind == PointerShapeKind::Monochrome;
    // Monochrome takes 4 bytes per 20-pixel row and 40 rows, AND mask then XOR mask; colour takes
    // 4 bytes per pixel, 80 per row.
    std::vector<std::uint8_t> shape_bytes(mono ? 4 * 40 : 20 * 20 * 4);
    for (auto& b : shape_bytes) b = static_cast<std::uint8_t>(rng());
    const PointerShape shape{20, 20, mono ? 4u : 80u, c.kind};

    test::FakeClock clock;
    std::atomic<std::uint8_t> stop{0};
    HostShared shared{stop, std::make_shared<HostState>(), 0};
    test::RecordingOutlet outlet;
    auto seen = std::make_shared<std::vector<SeenPicture>>();
    DesktopMode mode;
    mode.width = c.width;
    mode.height = c.height;
    mode.rotation = c.rotation;
    auto capture = std::make_unique<TextureCapture>(clock, *device, mode, std::move(steps), shape, shape_bytes, seen);
    CaptureDevices devices;
    devices.open_encoder = open_seam_encoder;  // the adapter the share uses
    // The same white level is given to the pipeline and to the reference settings, so both scale
    // HDR alike.
    const float white = c.hdr ? 2.0f : 1.0f;
    devices.white_level = [white] { return std::optional<float>(white); };
    CapturePipeline pipeline(shared, clock, outlet, {}, std::move(devices), std::move(capture));
    // One turn per step, so four pictures are expected.
    ASSERT_TRUE(pipeline.start().has_value());
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(pipeline.turn().has_value());

    ASSERT_EQ(seen->size(), 4u);
    EXPECT_EQ(outlet.pushed.size(), 4u);
    CursorPlanes cursor;
    // The shape comes only with the first step, but it stays in effect, so one reference cursor
    // serves all four pictures.
    convert_pointer_shape(cursor, shape, shape_bytes);
    for (std::size_t i = 0; i < seen->size(); ++i) {
      SCOPED_TRACE(i);
      const SeenPicture& got = (*seen)[i];
      // The three inputs are used in turn: 0, 1, 2, then 0 again.
      EXPECT_EQ(got.input, static_cast<std::uint32_t>(i % 3));  // the inputs in turn
      test::Nv12Buffer want(c.width, c.height);
      // The reference is drawn at the mode's size with the same rotation and white level as the
      // pass.
      const PrepSettings settings{c.width, c.height, static_cast<std::uint8_t>(c.rotation), white};
      const PointerState pointer{pointers[i].x, pointers[i].y, pointers[i].visible};
      ASSERT_TRUE(prep_reference(desktops[desktop_of[i]].view(), settings, &cursor, pointer, want.target()));
      // One step of difference is allowed for GPU rounding against the CPU reference.
      EXPECT_LE(worst_difference(got.luma, want.luma), 1);
      EXPECT_LE(worst_difference(got.chroma, want.chroma), 1);
    }
  }
}

}  // namespace
}  // namespace glw
