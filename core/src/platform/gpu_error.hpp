#pragma once
// The errors of the GPU layer: DeviceError (Direct3D 11, DXGI, monitor choice), LoaderError
// (NVIDIA driver libraries) and GpuError, which can hold either. Every variant has a fixed
// English text that reaches the log and the user unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dynamic_library.hpp"

namespace glw {

// An HRESULT with its message: the description the failing COM call left in the thread's
// error information, else the system's text for the code.
struct WindowsError {
  std::int32_t code = 0;
  std::string message;

  // "message (0x80070057)", or the code alone when there is no message.
  std::string text() const;
};

// Builds a WindowsError for a failed call now, capturing the thread's error information
// (backend; the system's texts exist only on Windows).
WindowsError capture_windows_error(std::int32_t hresult);
// For a call that succeeded but handed back nothing: code 0 with the system's text for 0.
WindowsError empty_windows_error();
// A Win32 error code as an HRESULT (0x8007xxxx), then captured.
WindowsError windows_error_from_win32(std::uint32_t code);
// The usual HRESULT_FROM_WIN32 mapping.
std::int32_t hresult_from_win32(std::uint32_t code);
// A system text without its trailing line break.
std::string trim_line_end(std::string text);

struct DeviceError {
  enum class Kind { Com, DeviceRemoved, NoSuchMonitor, NotNvidia, Text };
  Kind kind = Kind::Com;
  const char* call = "";  // Com, DeviceRemoved
  WindowsError error;     // Com, DeviceRemoved (the removed reason)
  std::size_t index = 0;  // NoSuchMonitor, NotNvidia
  std::size_t found = 0;  // NoSuchMonitor
  std::string adapter;    // NotNvidia
  std::uint32_t vendor_id = 0;
  std::string message;    // Text

  static DeviceError com(const char* call, WindowsError error);
  static DeviceError device_removed(const char* call, WindowsError reason);
  static DeviceError no_such_monitor(std::size_t index, std::size_t found);
  static DeviceError not_nvidia(std::string adapter, std::size_t index, std::uint32_t vendor_id);
  // A call that reported success but handed back no object.
  static DeviceError returned_nothing(const char* what);
  // A failure told whole, where no HRESULT fits (the Linux stand-ins: the X display's errors).
  static DeviceError text_only(std::string message);

  std::string text() const;
};

// An NVENC API version byte: major in the high four bits, minor in the low four (0xC2 = 12.2).
inline constexpr std::uint32_t NVENC_API_NEEDED = 0xC2;

struct LoaderError {
  enum class Kind { CannotLoad, MissingSymbol, DriverTooOld, NvencFailed };
  Kind kind = Kind::CannotLoad;
  LibraryErrorKind cause;           // CannotLoad, MissingSymbol
  const char* library = "";         // CannotLoad, MissingSymbol
  std::string symbol;               // MissingSymbol, without trailing NULs
  std::uint32_t needed = 0;         // DriverTooOld
  std::uint32_t supported = 0;      // DriverTooOld
  const char* call = "";            // NvencFailed
  std::int32_t status = 0;          // NvencFailed

  static LoaderError cannot_load(LibraryErrorKind cause, const char* library);
  static LoaderError missing_symbol(LibraryErrorKind cause, const char* library, std::string_view symbol);
  static LoaderError driver_too_old(std::uint32_t needed, std::uint32_t supported);
  static LoaderError nvenc_failed(const char* call, std::int32_t status);

  std::string text() const;
};

struct GpuError {
  enum class Kind { Loader, Nvenc, Cuda, Windows, Device, Text, Codec };
  Kind kind = Kind::Text;
  LoaderError loader;       // Loader
  DeviceError device;       // Device
  const char* call = "";    // Nvenc, Cuda, Windows; the whole text for Text
  std::int32_t code = 0;    // Nvenc: NVENCSTATUS, Cuda: CUresult, Codec: the library's code
  std::string detail;       // Nvenc: last-error text, Cuda: error name, Codec: the code's text
  WindowsError windows;     // Windows

  GpuError() = default;
  // Passing the inner errors on unchanged.
  GpuError(LoaderError e) : kind(Kind::Loader), loader(std::move(e)) {}
  GpuError(DeviceError e) : kind(Kind::Device), device(std::move(e)) {}

  static GpuError nvenc(const char* call, std::int32_t status, std::string detail);
  static GpuError cuda(const char* call, std::int32_t result, std::string name);
  static GpuError windows_call(const char* call, WindowsError error);
  static GpuError text_only(const char* text);
  // A software codec library's failure (the Linux stand-ins): call, code and its text.
  static GpuError codec(const char* call, std::int32_t code, std::string detail);

  std::string text() const;
};

// Driver-supplied bytes as text, every invalid UTF-8 sequence replaced by U+FFFD; a null
// pointer gives the empty text.
std::string text_from_driver(const char* bytes);

}  // namespace glw
