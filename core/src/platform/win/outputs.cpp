// Monitor enumeration through DXGI: hardware adapters in DXGI's order, each adapter's
// desktop outputs in order; software adapters and detached outputs take no number.
#include <dxgi1_6.h>

#include "platform/outputs.hpp"
#include "platform/win/d3d_device.hpp"
#include "platform/win/wide.hpp"

namespace glw {

namespace {

// A fixed UTF-16 field up to its first NUL.
template <std::size_t N>
std::string field_text(const WCHAR (&field)[N]) {
  // If no NUL is found, all N units are taken, so a full field with no terminator still reads
  // whole.
  std::size_t len = 0;
  while (len < N && field[len] != 0) ++len;
  return win::narrow(std::wstring_view(field, len));
}

// Any failure, whether the query, a null interface or GetDesc1, reads as not HDR. Only the PQ
// (G2084) BT.2020 colour space counts as HDR.
bool output_is_hdr(IDXGIOutput* output) {
  win::ComRef<IDXGIOutput6> output6;
  if (FAILED(output->QueryInterface(__uuidof(IDXGIOutput6), reinterpret_cast<void**>(output6.put()))) || !output6) {
    return false;
  }
  DXGI_OUTPUT_DESC1 desc{};
  if (FAILED(output6->GetDesc1(&desc))) return false;
  return desc.ColorSpace == DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
}

}  // namespace

// Any DXGI failure other than DXGI_ERROR_NOT_FOUND aborts the whole list, so a caller never gets a
// partial list.
std::expected<std::vector<OutputInfo>, DeviceError> enumerate_outputs() {
  win::ComRef<IDXGIFactory1> factory;
  const HRESULT created = CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(factory.put()));
  if (FAILED(created)) return std::unexpected(com_error("CreateDXGIFactory1", created));
  if (!factory) return std::unexpected(DeviceError::returned_nothing("CreateDXGIFactory1"));

  std::vector<OutputInfo> outputs;
  for (UINT a = 0;; ++a) {
    win::ComRef<IDXGIAdapter1> adapter;
    const HRESULT found = factory->EnumAdapters1(a, adapter.put());
    // NOT_FOUND marks the end of the adapters, not an error.
    if (found == DXGI_ERROR_NOT_FOUND) break;
    if (FAILED(found)) return std::unexpected(com_error("EnumAdapters1", found));
    if (!adapter) return std::unexpected(DeviceError::returned_nothing("EnumAdapters1"));

    DXGI_ADAPTER_DESC1 adapter_desc{};
    if (const HRESULT hr = adapter->GetDesc1(&adapter_desc); FAILED(hr)) {
      return std::unexpected(com_error("IDXGIAdapter1::GetDesc1", hr));
    }
    // Software adapters are skipped before their outputs are listed, so none of their outputs gets
    // an index.
    if ((adapter_desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0) continue;

    for (UINT o = 0;; ++o) {
      win::ComRef<IDXGIOutput> output;
      const HRESULT listed = adapter->EnumOutputs(o, output.put());
      if (listed == DXGI_ERROR_NOT_FOUND) break;
      if (FAILED(listed)) return std::unexpected(com_error("EnumOutputs", listed));
      if (!output) return std::unexpected(DeviceError::returned_nothing("EnumOutputs"));

      DXGI_OUTPUT_DESC desc{};
      if (const HRESULT hr = output->GetDesc(&desc); FAILED(hr)) {
        return std::unexpected(com_error("IDXGIOutput::GetDesc", hr));
      }
      // A detached output is skipped, and its place in the numbering goes to the next attached
      // one.
      if (!desc.AttachedToDesktop) continue;

      OutputInfo info;
      info.gdi_name = field_text(desc.DeviceName);
      info.adapter_description = field_text(adapter_desc.Description);
      info.hdr = output_is_hdr(output.get());
      auto platform = std::make_shared<PlatformOutput>();
      // The adapter and output references are kept so that later device creation and duplication
      // can use this exact output.
      platform->adapter = adapter;
      platform->output = std::move(output);
      info.platform = std::move(platform);
      // Indices are dense across adapters. For example, if adapter 0 has two attached outputs they
      // get 0 and 1, and the first attached output of the next hardware adapter gets 2.
      info.index = outputs.size();
      info.rect = {desc.DesktopCoordinates.left, desc.DesktopCoordinates.top, desc.DesktopCoordinates.right,
                   desc.DesktopCoordinates.bottom};
      info.vendor_id = adapter_desc.VendorId;
      outputs.push_back(std::move(info));
    }
  }
  return outputs;
}

}  // namespace glw
