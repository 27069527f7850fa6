// The Windows swap chain's size rules, on a real window under Wine.
#include <gtest/gtest.h>

#include "platform/win/window_swap_chain.hpp"
#include "test_window.hpp"

namespace glw {
namespace {

DXGI_SWAP_CHAIN_DESC1 describe(const win::WindowSwapChain& chain) {
  DXGI_SWAP_CHAIN_DESC1 desc{};
  chain.swap_chain->GetDesc1(&desc);
  return desc;
}

TEST(WindowSwapChain, ZeroClientAreaThenResizes) {
  std::string why;
  auto window = test::open_test_window(0, 0, why);
  if (!window) GTEST_SKIP() << "no display: " << why;
  auto device = create_default_device();
  ASSERT_TRUE(device.has_value()) << device.error().text();
  auto chain = win::create_window_swap_chain(*device, static_cast<HWND>(window->native().handle));
  ASSERT_TRUE(chain.has_value()) << chain.error().text();
  // A 0 x 0 client area gets a 1 x 1 swap chain and records 0 x 0.
  EXPECT_EQ(chain->width, 0u);
  EXPECT_EQ(chain->height, 0u);
  EXPECT_EQ(describe(*chain).Width, 1u);
  EXPECT_EQ(describe(*chain).Height, 1u);
  EXPECT_EQ(describe(*chain).SwapEffect, DXGI_SWAP_EFFECT_FLIP_DISCARD);
  EXPECT_EQ(describe(*chain).BufferCount, 2u);

  struct Step {
    std::uint32_t width, height;
    bool remade;
    std::uint32_t recorded_width, recorded_height;
  } steps[] = {
      {0, 10, false, 0, 0},     // minimised: nothing
      {0, 0, false, 0, 0},
      {64, 48, true, 64, 48},   // first real size
      {64, 48, false, 64, 48},  // the same size: nothing
      {80, 48, true, 80, 48},
      // Past the textures' limit (16384 a side): buffers of the limit, which the flip model
      // stretches over the window.
      {20000, 48, true, 16384, 48},
      {32767, 48, false, 16384, 48},  // held to the limit, the same size: nothing
      {48, 32767, true, 48, 16384},
      {80, 48, true, 80, 48},
  };
  for (const Step& step : steps) {
    ID3D11RenderTargetView* before = chain->view.get();
    const auto resized = win::resize_window_swap_chain(*chain, *device, step.width, step.height);
    ASSERT_TRUE(resized.has_value()) << step.width << " x " << step.height << ": " << resized.error().text();
    // Nothing remade: the very same view. (A new view may reuse the old one's address, and
    // holding the old one would make ResizeBuffers fail on Windows, so a remade view is
    // checked by the size of the buffer it shows.)
    if (!step.remade) {
      EXPECT_EQ(chain->view.get(), before) << step.width << " x " << step.height;
    }
    EXPECT_EQ(chain->width, step.recorded_width);
    EXPECT_EQ(chain->height, step.recorded_height);
    EXPECT_TRUE(chain->view);
    if (step.remade) {
      EXPECT_EQ(describe(*chain).Width, step.recorded_width);
      EXPECT_EQ(describe(*chain).Height, step.recorded_height);
      win::ComRef<ID3D11Resource> resource;
      chain->view->GetResource(resource.put());
      win::ComRef<ID3D11Texture2D> texture;
      ASSERT_TRUE(SUCCEEDED(resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(texture.put()))));
      D3D11_TEXTURE2D_DESC desc{};
      texture->GetDesc(&desc);
      EXPECT_EQ(desc.Width, step.recorded_width);
      EXPECT_EQ(desc.Height, step.recorded_height);
    }
  }
}

}  // namespace
}  // namespace glw
