/*
 * Wraps DXGI desktop duplication so that every COM failure or null result becomes a DeviceError.
 * duplicate_output opens the duplication and records its mode. acquire_frame then yields
 * AcquiredFrame objects, and each one hands its frame back to that same duplication when it is
 * dropped. read_pointer_shape and copy_to_shader_texture work on the frame currently held. A frame
 * only borrows its duplication pointer, so the DuplicationMode that owns the duplication must
 * outlive every frame taken from it.
 */
#include "platform/win/desktop_duplication.hpp"

#include <utility>

#include "platform/duplication_rules.hpp"

namespace glw::win {

std::expected<DuplicationMode, DeviceError> duplicate_output(IDXGIOutput* output, const D3dDevice& device) {
  if (output == nullptr) return std::unexpected(DeviceError::returned_nothing("IDXGIOutput5"));
  ComRef<IDXGIOutput5> output5;
  // A successful QueryInterface that still yields a null pointer is checked separately below, so
  // both cases end as errors.
  HRESULT hr = output->QueryInterface(__uuidof(IDXGIOutput5), reinterpret_cast<void**>(output5.put()));
  if (FAILED(hr)) return std::unexpected(com_error("IDXGIOutput5", hr));
  if (!output5) return std::unexpected(DeviceError::returned_nothing("IDXGIOutput5"));

  // DuplicateOutput1 takes a plain array and a count, so the shared list is converted into
  // DXGI_FORMAT values in the same order.
  DXGI_FORMAT formats[DUPLICATION_FORMATS.size()];
  for (std::size_t i = 0; i < DUPLICATION_FORMATS.size(); ++i) formats[i] = static_cast<DXGI_FORMAT>(DUPLICATION_FORMATS[i]);
  DuplicationMode mode;
  hr = output5->DuplicateOutput1(device.device.get(), 0, static_cast<UINT>(DUPLICATION_FORMATS.size()), formats,
                                 mode.duplication.put());
  if (FAILED(hr)) return std::unexpected(com_error("DuplicateOutput1", hr));
  if (!mode.duplication) return std::unexpected(DeviceError::returned_nothing("DuplicateOutput1"));

  DXGI_OUTDUPL_DESC desc{};
  // GetDesc has no result to check; desc is zeroed first, so any field it leaves unfilled reads as
  // 0.
  mode.duplication->GetDesc(&desc);
  mode.refresh_numerator = desc.ModeDesc.RefreshRate.Numerator;
  // The raw denominator goes through refresh_denominator so that the stored value keeps the mode's
  // never-zero rule.
  mode.refresh_denominator = refresh_denominator(desc.ModeDesc.RefreshRate.Denominator);
  mode.width = desc.ModeDesc.Width;
  mode.height = desc.ModeDesc.Height;
  mode.rotation = static_cast<std::uint32_t>(desc.Rotation);
  return mode;
}

// Exchanging the pointer for null leaves the moved-from frame with nothing to hand back, so its
// destructor does not call ReleaseFrame a second time.
AcquiredFrame::AcquiredFrame(AcquiredFrame&& other) noexcept
    : duplication_(std::exchange(other.duplication_, nullptr)),
      texture_(std::move(other.texture_)),
      info_(other.info_) {}

AcquiredFrame& AcquiredFrame::operator=(AcquiredFrame&& other) noexcept {
  if (this != &other) {
    // Any frame this object still holds is handed back before it takes over the other one, so no
    // frame stays acquired with nobody to release it.
    release();
    duplication_ = std::exchange(other.duplication_, nullptr);
    texture_ = std::move(other.texture_);
    info_ = other.info_;
  }
  return *this;
}

void AcquiredFrame::release() {
  texture_.reset();
  // exchange clears the pointer before ReleaseFrame runs, so a second release() or the destructor
  // afterwards does nothing.
  if (duplication_ != nullptr) std::exchange(duplication_, nullptr)->ReleaseFrame();
}

std::expected<AcquireOutcome, DeviceError> acquire_frame(IDXGIOutputDuplication* duplication,
                                                         std::uint32_t timeout_ms) {
  DXGI_OUTDUPL_FRAME_INFO info{};
  ComRef<IDXGIResource> resource;
  const HRESULT hr = duplication->AcquireNextFrame(timeout_ms, &info, resource.put());
  // A time-out or lost access returns an empty frame, which releases nothing when dropped; the
  // caller chooses whether to wait again or reopen.
  if (hr == DXGI_ERROR_WAIT_TIMEOUT) return AcquireOutcome{AcquireKind::Timeout, {}};
  if (hr == DXGI_ERROR_ACCESS_LOST) return AcquireOutcome{AcquireKind::AccessLost, {}};
  if (FAILED(hr)) return std::unexpected(com_error("AcquireNextFrame", hr));

  ComRef<ID3D11Texture2D> texture;
  // A failed QueryInterface leaves texture null, and that case is handled below the same way as a
  // missing resource.
  if (resource) resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(texture.put()));
  if (!texture) {
    // No AcquiredFrame exists yet to hand the frame back, so it is released here before the error
    // is returned.
    duplication->ReleaseFrame();
    return std::unexpected(DeviceError::returned_nothing("AcquireNextFrame gave no texture"));
  }
  return AcquireOutcome{AcquireKind::Frame, AcquiredFrame(duplication, std::move(texture), info)};
}

std::expected<DXGI_OUTDUPL_POINTER_SHAPE_INFO, DeviceError> read_pointer_shape(IDXGIOutputDuplication* duplication,
                                                                               std::vector<std::uint8_t>& buffer) {
  DXGI_OUTDUPL_POINTER_SHAPE_INFO shape{};
  UINT required = 0;
  HRESULT hr = duplication->GetFramePointerShape(static_cast<UINT>(buffer.size()), buffer.data(), &required, &shape);
  // There is only one retry: a second DXGI_ERROR_MORE_DATA counts as FAILED and is returned as an
  // error, while buffer keeps its new size for later calls.
  if (hr == DXGI_ERROR_MORE_DATA) {
    // The shape grew since the frame announced it: make room and ask once more.
    buffer.resize(grown_shape_buffer(buffer.size(), required));
    hr = duplication->GetFramePointerShape(static_cast<UINT>(buffer.size()), buffer.data(), &required, &shape);
  }
  if (FAILED(hr)) return std::unexpected(com_error("GetFramePointerShape", hr));
  return shape;
}

std::expected<void, DeviceError> copy_to_shader_texture(DesktopCopy& copy, const D3dDevice& device,
                                                        ID3D11Texture2D* texture) {
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  // Example: a 1920x1080 B8G8R8A8 copy receiving another 1920x1080 B8G8R8A8 image is reused and
  // only copied into; a 2560x1440 image or a 16-bit float one first gets a new texture and view.
  if (!copy.texture || copy.width != desc.Width || copy.height != desc.Height || copy.format != desc.Format) {
    D3D11_TEXTURE2D_DESC made{};
    made.Width = desc.Width;
    made.Height = desc.Height;
    made.MipLevels = 1;
    made.ArraySize = 1;
    made.Format = desc.Format;
    made.SampleDesc.Count = 1;
    made.Usage = D3D11_USAGE_DEFAULT;
    // Default usage with shader-resource binding lets the prep pass sample the copy; CopyResource
    // needs a matching size and format, which the check above guarantees.
    made.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    ComRef<ID3D11Texture2D> fresh;
    HRESULT hr = device.device->CreateTexture2D(&made, nullptr, fresh.put());
    if (FAILED(hr)) return std::unexpected(com_error("CreateTexture2D", hr));
    if (!fresh) return std::unexpected(DeviceError::returned_nothing("CreateTexture2D returned no texture"));
    ComRef<ID3D11ShaderResourceView> view;
    hr = device.device->CreateShaderResourceView(fresh.get(), nullptr, view.put());
    if (FAILED(hr)) return std::unexpected(com_error("CreateShaderResourceView", hr));
    if (!view) return std::unexpected(DeviceError::returned_nothing("CreateShaderResourceView returned nothing"));
    // copy is replaced only once both the texture and the view exist, so a failure on the way
    // leaves the previous copy untouched.
    copy = DesktopCopy{std::move(fresh), std::move(view), desc.Width, desc.Height, desc.Format};
  }
  // The copy is queued on the immediate context; from here on, readers use the copy rather than
  // the duplication's frame.
  device.context->CopyResource(copy.texture.get(), texture);
  return {};
}

}  // namespace glw::win
