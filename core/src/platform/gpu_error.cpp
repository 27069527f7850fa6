/*
 * Builds and formats the GPU layer's errors. Each error type has static factories that set a kind
 * and only the fields that kind uses. Its text() switches on the kind to give the fixed English
 * message, and GpuError hands the Loader and Device kinds to the error it holds. Some factories
 * start from a sibling factory and then overwrite only the kind, so the two share their fields.
 * Win32 codes become HRESULTs before they are captured, and driver strings are made valid UTF-8
 * before they enter any text.
 */
#include "platform/gpu_error.hpp"

#include <fmt/format.h>

#include <cstring>

#include "base/utf.hpp"

namespace glw {

std::string WindowsError::text() const {
  // The code is printed as its 32-bit pattern in eight upper-case hex digits, so the negative
  // HRESULT -2147024809 shows as 0x80070057.
  const std::string hex = fmt::format("0x{:08X}", static_cast<std::uint32_t>(code));
  if (message.empty()) return hex;
  return fmt::format("{} ({})", message, hex);
}

std::int32_t hresult_from_win32(std::uint32_t code) {
  // Zero, and any value whose top bit is already set, passes through unchanged. Otherwise the low
  // 16 bits go under facility 7 with the failure bit, so 5 becomes 0x80070005.
  if (static_cast<std::int32_t>(code) <= 0) return static_cast<std::int32_t>(code);
  return static_cast<std::int32_t>((code & 0x0000FFFFu) | 0x80070000u);
}

WindowsError empty_windows_error() { return capture_windows_error(0); }

WindowsError windows_error_from_win32(std::uint32_t code) { return capture_windows_error(hresult_from_win32(code)); }

// Strips any run of CR and LF at the end, so "text\r\n" becomes "text"; line breaks inside the
// text stay.
std::string trim_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

DeviceError DeviceError::com(const char* call, WindowsError error) {
  DeviceError e;
  e.kind = Kind::Com;
  e.call = call;
  e.error = std::move(error);
  return e;
}

DeviceError DeviceError::device_removed(const char* call, WindowsError reason) {
  // Starts from com so that call and reason are filled the same way, then changes only the kind,
  // which picks the removed-device wording in text().
  DeviceError e = com(call, std::move(reason));
  e.kind = Kind::DeviceRemoved;
  return e;
}

DeviceError DeviceError::no_such_monitor(std::size_t index, std::size_t found) {
  DeviceError e;
  e.kind = Kind::NoSuchMonitor;
  e.index = index;
  e.found = found;
  return e;
}

DeviceError DeviceError::not_nvidia(std::string adapter, std::size_t index, std::uint32_t vendor_id) {
  DeviceError e;
  e.kind = Kind::NotNvidia;
  e.adapter = std::move(adapter);
  e.index = index;
  e.vendor_id = vendor_id;
  return e;
}

// Code 0 marks a call that succeeded yet gave no object; it still prints as a Com error under the
// call's name.
DeviceError DeviceError::returned_nothing(const char* what) { return com(what, empty_windows_error()); }

DeviceError DeviceError::text_only(std::string message) {
  DeviceError e;
  e.kind = Kind::Text;
  e.message = std::move(message);
  return e;
}

std::string DeviceError::text() const {
  switch (kind) {
    case Kind::Com: return fmt::format("{}: {}", call, error.text());
    case Kind::DeviceRemoved: return fmt::format("{}: the GPU removed the device ({})", call, error.text());
    case Kind::NoSuchMonitor: return fmt::format("monitor {} does not exist; found {}", index, found);
    case Kind::NotNvidia:
      return fmt::format("monitor {} is driven by {} (vendor {:#06x}), not an NVIDIA GPU", index, adapter, vendor_id);
    case Kind::Text: return message;
  }
  // Reached only for a kind value outside the enumeration, and gives the empty text.
  return {};
}

LoaderError LoaderError::cannot_load(LibraryErrorKind cause, const char* library) {
  LoaderError e;
  e.kind = Kind::CannotLoad;
  e.cause = cause;
  e.library = library;
  return e;
}

LoaderError LoaderError::missing_symbol(LibraryErrorKind cause, const char* library, std::string_view symbol) {
  // Shares cause and library with cannot_load. The symbol is stored without its trailing NULs, so
  // a name passed with its terminator prints cleanly.
  LoaderError e = cannot_load(cause, library);
  e.kind = Kind::MissingSymbol;
  e.symbol = std::string(without_trailing_nuls(symbol));
  return e;
}

LoaderError LoaderError::driver_too_old(std::uint32_t needed, std::uint32_t supported) {
  LoaderError e;
  e.kind = Kind::DriverTooOld;
  e.needed = needed;
  e.supported = supported;
  return e;
}

LoaderError LoaderError::nvenc_failed(const char* call, std::int32_t status) {
  LoaderError e;
  e.kind = Kind::NvencFailed;
  e.call = call;
  e.status = status;
  return e;
}

std::string LoaderError::text() const {
  switch (kind) {
    case Kind::CannotLoad: return fmt::format("cannot load {}", library);
    case Kind::MissingSymbol: return fmt::format("{} has no symbol {}; the driver is too old", library, symbol);
    case Kind::DriverTooOld:
      // Each version byte splits into a major (high nibble) and a minor (low nibble): needed 0xC2
      // prints 12.2 and supported 0xB1 prints 11.1. Bits above the low byte are ignored.
      return fmt::format("the driver supports NVENC API {}.{}, this build needs {}.{}", (supported >> 4) & 0xF,
                         supported & 0xF, (needed >> 4) & 0xF, needed & 0xF);
    case Kind::NvencFailed: return fmt::format("{} failed with NVENCSTATUS {}", call, status);
  }
  return {};
}

GpuError GpuError::nvenc(const char* call, std::int32_t status, std::string detail) {
  GpuError e;
  e.kind = Kind::Nvenc;
  e.call = call;
  e.code = status;
  e.detail = std::move(detail);
  return e;
}

GpuError GpuError::cuda(const char* call, std::int32_t result, std::string name) {
  // Reuses nvenc's fields, with code holding the CUresult and detail the error name; only the
  // kind, and so the text, differs.
  GpuError e = nvenc(call, result, std::move(name));
  e.kind = Kind::Cuda;
  return e;
}

GpuError GpuError::windows_call(const char* call, WindowsError error) {
  GpuError e;
  e.kind = Kind::Windows;
  e.call = call;
  e.windows = std::move(error);
  return e;
}

GpuError GpuError::text_only(const char* text) {
  GpuError e;
  e.kind = Kind::Text;
  // Only the pointer is stored, so the text must outlive the error.
  e.call = text;
  return e;
}

GpuError GpuError::codec(const char* call, std::int32_t code, std::string detail) {
  GpuError e;
  e.kind = Kind::Codec;
  e.call = call;
  e.code = code;
  e.detail = std::move(detail);
  return e;
}

std::string GpuError::text() const {
  switch (kind) {
    case Kind::Loader: return loader.text();
    case Kind::Nvenc: return fmt::format("{} failed with NVENCSTATUS {}: {}", call, code, detail);
    case Kind::Cuda: return fmt::format("{} failed with CUresult {} {}", call, code, detail);
    case Kind::Windows: return fmt::format("{}: {}", call, windows.text());
    case Kind::Device: return device.text();
    case Kind::Text: return call;
    case Kind::Codec:
      // Without a detail the trailing ": " is left out, giving for example "call failed with -5".
      return detail.empty() ? fmt::format("{} failed with {}", call, code)
                            : fmt::format("{} failed with {}: {}", call, code, detail);
  }
  return {};
}

std::string text_from_driver(const char* bytes) {
  // A null pointer gives the empty text; any other pointer must reach a NUL for strlen.
  if (bytes == nullptr) return {};
  const std::string_view raw(bytes, std::strlen(bytes));
  if (is_valid_utf8(raw)) return std::string(raw);
  // The UTF-16 round trip replaces each bad sequence with U+FFFD.
  return utf16_to_utf8(utf8_to_utf16(raw));
}

}  // namespace glw
