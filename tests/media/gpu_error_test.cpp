/*
 * Checks the readable text of each GPU, device, loader and Windows error variant against fixed
 * strings, along with the helpers behind that text: turning Win32 codes into HRESULTs, trimming
 * line breaks from system messages, and cleaning up strings that come from the driver. Most
 * variants are built in one table and compared in a single loop. The other tests cover the cases
 * whose text depends on the system or needs its own input.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/gpu_error.hpp"

namespace glw {
namespace {

struct TextCase {
  std::string name;
  std::string text;
  std::string expected;
};

// One Windows error shared by several cases. The unsigned literal is cast because the stored code
// is a signed 32-bit value while the text prints it as eight hex digits.
WindowsError invalid_arg() { return {static_cast<std::int32_t>(0x80070057u), "The parameter is incorrect."}; }

// Each case's text is produced while the table is built, so a throwing or crashing variant fails
// the whole test rather than one case. `cause` feeds the loader variants but never shows in their
// text.
std::vector<TextCase> text_cases() {
  const LibraryErrorKind cause{LibraryErrorKind::LoadFailed, 126};
  return {
      {"windows error", invalid_arg().text(), "The parameter is incorrect. (0x80070057)"},
      {"windows error without message", WindowsError{static_cast<std::int32_t>(0x887A0005u), ""}.text(), "0x887A0005"},
      {"com", DeviceError::com("CreateTexture2D", invalid_arg()).text(),
       "CreateTexture2D: The parameter is incorrect. (0x80070057)"},
      {"device removed",
       DeviceError::device_removed("Present", {static_cast<std::int32_t>(0x887A0006u), "The GPU will not respond."})
           .text(),
       "Present: the GPU removed the device (The GPU will not respond. (0x887A0006))"},
      {"no such monitor", DeviceError::no_such_monitor(3, 1).text(), "monitor 3 does not exist; found 1"},
      {"not nvidia", DeviceError::not_nvidia("AMD Radeon RX 6600", 1, 0x1002).text(),
       "monitor 1 is driven by AMD Radeon RX 6600 (vendor 0x1002), not an NVIDIA GPU"},
      {"not nvidia pads the vendor", DeviceError::not_nvidia("Tiny", 0, 0x8).text(),
       "monitor 0 is driven by Tiny (vendor 0x0008), not an NVIDIA GPU"},
      {"cannot load", LoaderError::cannot_load(cause, "nvEncodeAPI64.dll").text(), "cannot load nvEncodeAPI64.dll"},
      {"missing symbol drops trailing NULs",
       LoaderError::missing_symbol(cause, "nvcuvid.dll", std::string_view("cuvidMapVideoFrame64\0", 21)).text(),
       "nvcuvid.dll has no symbol cuvidMapVideoFrame64; the driver is too old"},
      {"driver too old", LoaderError::driver_too_old(0xC2, 0xC1).text(),
       "the driver supports NVENC API 12.1, this build needs 12.2"},
      {"nvenc failed", LoaderError::nvenc_failed("NvEncodeAPICreateInstance", 15).text(),
       "NvEncodeAPICreateInstance failed with NVENCSTATUS 15"},
      {"gpu wraps loader", GpuError(LoaderError::cannot_load(cause, "nvcuda.dll")).text(), "cannot load nvcuda.dll"},
      {"gpu wraps device", GpuError(DeviceError::no_such_monitor(0, 0)).text(), "monitor 0 does not exist; found 0"},
      {"nvenc", GpuError::nvenc("nvEncEncodePicture", 8, "out of memory").text(),
       "nvEncEncodePicture failed with NVENCSTATUS 8: out of memory"},
      {"nvenc without detail", GpuError::nvenc("nvEncLockBitstream", 20, "").text(),
       "nvEncLockBitstream failed with NVENCSTATUS 20: "},
      {"cuda", GpuError::cuda("cuInit", 100, "CUDA_ERROR_NO_DEVICE").text(),
       "cuInit failed with CUresult 100 CUDA_ERROR_NO_DEVICE"},
      {"windows call", GpuError::windows_call("CreateEventW", invalid_arg()).text(),
       "CreateEventW: The parameter is incorrect. (0x80070057)"},
      {"text", GpuError::text_only("no such encoder input").text(), "no such encoder input"},
  };
}

// The case name is streamed into each failure so a mismatch names its row.
TEST(GpuErrorText, EveryVariantReadsAsDocumented) {
  for (const auto& c : text_cases()) EXPECT_EQ(c.text, c.expected) << c.name;
}

// The message is not fixed here, because it comes from the system for code 0. The expected text is
// built from whatever message was stored, with the code padded to eight hex digits.
TEST(GpuErrorText, ReturnedNothingCarriesTheEmptyWindowsError) {
  const DeviceError e = DeviceError::returned_nothing("CreateTexture2D returned no texture");
  EXPECT_EQ(e.error.code, 0);
  // The system's own text for code 0 ("The operation completed successfully." on Windows).
  EXPECT_FALSE(e.error.message.empty());
  EXPECT_EQ(e.text(), "CreateTexture2D returned no texture: " + e.error.message + " (0x00000000)");
}

// Worked numbers: 5 becomes 0x80070005 and 0x12345 becomes 0x80072345, so only the low 16 bits are
// kept under 0x8007. Zero stays zero.
TEST(WindowsErrorCode, Win32CodesBecomeHresults) {
  EXPECT_EQ(static_cast<std::uint32_t>(hresult_from_win32(5)), 0x80070005u);
  EXPECT_EQ(static_cast<std::uint32_t>(hresult_from_win32(0x12345)), 0x80072345u);
  EXPECT_EQ(hresult_from_win32(0), 0);
}

TEST(WindowsErrorCode, SystemTextsLoseTheirLineBreak) {
  EXPECT_EQ(trim_line_end("Access is denied.\r\n"), "Access is denied.");
  EXPECT_EQ(trim_line_end("no break"), "no break");
}

// A null pointer reads as empty text. An invalid byte becomes the three UTF-8 bytes of U+FFFD
// while the bytes around it are kept.
TEST(DriverText, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(text_from_driver(nullptr), "");
  EXPECT_EQ(text_from_driver("CUDA_ERROR_NO_DEVICE"), "CUDA_ERROR_NO_DEVICE");
  EXPECT_EQ(text_from_driver("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace glw
