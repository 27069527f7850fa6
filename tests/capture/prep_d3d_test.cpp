// The prep shaders on Direct3D 11 (Wine + Xvfb in the Windows test run): a known desktop with a
// pointer over it becomes the same NV12 as the CPU reference, within one step.
#include <d3d11.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "capture/prep_images.hpp"
#include "host/pointer_shape.hpp"
#include "host/prep_reference.hpp"
#include "platform/win/d3d_device.hpp"
#include "platform/win/prep_pass.hpp"

namespace glw {
namespace {

using win::ComRef;

// A plane texture kept with its render target view, so the texture stays alive while the pass
// draws into it and while it is read back.
struct Target {
  ComRef<ID3D11Texture2D> texture;
  ComRef<ID3D11RenderTargetView> view;
};

// Failures are recorded but a partly empty Target is still returned, so the later read-back checks
// report it.
Target plane(const D3dDevice& device, std::uint32_t w, std::uint32_t h, DXGI_FORMAT format) {
  Target t;
  auto made = create_texture_2d(device, w, h, format, D3D11_BIND_RENDER_TARGET);
  EXPECT_TRUE(made.has_value()) << made.error().text();
  if (made) t.texture = std::move(*made);
  auto view = win::plane_target(device, t.texture.get(), format);
  EXPECT_TRUE(view.has_value());
  if (view) t.view = std::move(*view);
  return t;
}

struct Case {
  const char* name;
  std::uint32_t width, height;
  std::uint8_t rotation;
  PointerShapeKind kind;
  PointerState pointer;
  bool hdr;
};

// Per case: build a random source, convert a random pointer, draw the CPU reference, run the GPU
// pass on the same inputs, and compare both planes.
TEST(PrepShaders, MatchTheCpuReference) {
  auto device = create_default_device();
  if (!device) GTEST_SKIP() << "no Direct3D 11 device: " << device.error().text();
  const Case cases[] = {
      {"colour pointer", 64, 32, 0, PointerShapeKind::Color, {10, 5, true}, false},
      {"monochrome pointer, odd size", 67, 33, 0, PointerShapeKind::Monochrome, {60, 25, true}, false},
      {"masked pointer, turned once", 48, 32, 1, PointerShapeKind::MaskedColor, {-3, -2, true}, false},
      {"hidden pointer, turned three times", 32, 48, 3, PointerShapeKind::Color, {4, 4, false}, false},
      {"hdr desktop", 32, 16, 2, PointerShapeKind::Color, {4, 4, true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rotation 1 or 3 swaps the source's sides: the 48x32 case turned once reads a 32x48 source.
    const bool turned = c.rotation == 1 || c.rotation == 3;
    const std::uint32_t sw = turned ? c.height : c.width, sh = turned ? c.width : c.height;
    std::mt19937 rng(c.width * 131 + c.rotation);
    // The source: random BGRA, or half floats from 0 to 4 (up to 320 nits) for HDR.
    std::vector<std::uint8_t> bytes;
    DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM;
    std::size_t pitch = std::size_t{sw} * 4;
    if (!c.hdr) {
      bytes.resize(pitch * sh);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    } else {
      format = DXGI_FORMAT_R16G16B16A16_FLOAT;
      pitch = std::size_t{sw} * 8;
      bytes.resize(pitch * sh);
      const std::uint16_t halves[] = {0x0000, 0x2E66, 0x3800, 0x3C00, 0x3E00, 0x4000, 0x4400};  // 0 .. 4
      for (std::size_t i = 0; i < bytes.size(); i += 2) {
        // Every fourth half, the alpha channel, is 1.0; each value is stored low byte first.
        const std::uint16_t h = (i / 2) % 4 == 3 ? 0x3C00 : halves[rng() % 7];
        bytes[i] = static_cast<std::uint8_t>(h);
        bytes[i + 1] = static_cast<std::uint8_t>(h >> 8);
      }
    }
    const DesktopImage image{bytes.data(), pitch, sw, sh, c.hdr ? DesktopFormat::Rgba16f : DesktopFormat::Bgra8};

    // A 20 x 20 pointer of random pixels (monochrome: 20 rows of AND then 20 of XOR).
    CursorPlanes cursor;
    std::vector<std::uint8_t> shape(c.kind == PointerShapeKind::Monochrome ? 4 * 40 : 20 * 20 * 4);
    for (auto& b : shape) b = static_cast<std::uint8_t>(rng());
    const std::uint32_t shape_pitch = c.kind == PointerShapeKind::Monochrome ? 4 : 80;
    convert_pointer_shape(cursor, {20, 20, shape_pitch, c.kind}, shape);

    // White level 2.0 for the HDR source, 1.0 otherwise, shared by the reference and the pass.
    PrepSettings settings{c.width, c.height, c.rotation, c.hdr ? 2.0f : 1.0f};
    test::Nv12Buffer want(c.width, c.height);
    ASSERT_TRUE(prep_reference(image, settings, &cursor, c.pointer, want.target()));

    const D3D11_SUBRESOURCE_DATA data{bytes.data(), static_cast<UINT>(pitch), 0};
    // The source is bound only as a shader resource; the view made with no description covers the
    // whole texture in its own format.
    auto made = create_texture_2d(*device, sw, sh, format, D3D11_BIND_SHADER_RESOURCE, &data);
    ASSERT_TRUE(made.has_value()) << made.error().text();
    const ComRef<ID3D11Texture2D> desktop = std::move(*made);
    ComRef<ID3D11ShaderResourceView> desktop_view;
    ASSERT_TRUE(SUCCEEDED(device->device->CreateShaderResourceView(desktop.get(), nullptr, desktop_view.put())));

    auto pass = win::GpuPrepPass::create(*device, c.width, c.height, c.rotation);
    ASSERT_TRUE(pass.has_value()) << pass.error().text();
    // Desktop and cursor are set before run, which draws into the two planes with the pointer's
    // position and visibility.
    pass->set_desktop(desktop_view.get(), c.hdr, settings.white);
    pass->set_cursor(cursor.blend, cursor.invert, cursor.width, cursor.height);
    // Planes take their size from the reference buffer, so the byte counts checked below match;
    // chroma is half each side.
    Target luma = plane(*device, want.width, want.height, DXGI_FORMAT_R8_UNORM);
    Target chroma = plane(*device, want.width / 2, want.height / 2, DXGI_FORMAT_R8G8_UNORM);
    pass->run(luma.view.get(), chroma.view.get(), {c.pointer.x, c.pointer.y, c.pointer.visible});

    auto y = read_back_texture(*device, luma.texture.get());
    auto uv = read_back_texture(*device, chroma.texture.get());
    ASSERT_TRUE(y.has_value() && uv.has_value());
    ASSERT_EQ(y->bytes.size(), want.luma.size());
    ASSERT_EQ(uv->bytes.size(), want.chroma.size());
    // Only a strictly larger difference moves worst_at, so it marks the first byte with the
    // largest difference, shown as x,y using the reference width as the row length.
    int worst = 0, worst_at = 0;
    for (std::size_t i = 0; i < want.luma.size(); ++i) {
      const int d = std::abs(int{y->bytes[i]} - int{want.luma[i]});
      if (d > worst) worst = d, worst_at = static_cast<int>(i);
    }
    EXPECT_LE(worst, 1) << "luma at " << worst_at % want.width << "," << worst_at / want.width;
    // worst_at is not cleared; a chroma failure needs a difference above 1, which always
    // overwrites it first.
    worst = 0;
    for (std::size_t i = 0; i < want.chroma.size(); ++i) {
      const int d = std::abs(int{uv->bytes[i]} - int{want.chroma[i]});
      if (d > worst) worst = d, worst_at = static_cast<int>(i);
    }
    EXPECT_LE(worst, 1) << "chroma byte " << worst_at;
  }
}

}  // namespace
}  // namespace glw
