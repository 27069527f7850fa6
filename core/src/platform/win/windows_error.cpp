/*
 * Turns an HRESULT into a WindowsError whose message is the description a failing COM call left
 * for this thread or, when there is none, the system's text for the code, with line ends trimmed.
 */
#include <windows.h>
#include <oleauto.h>

#include "platform/gpu_error.hpp"
#include "platform/win/wide.hpp"

namespace glw {

namespace {

// The description a failing COM call left in the thread's error information, if any.
std::string thread_error_description() {
  IErrorInfo* info = nullptr;
  // GetErrorInfo hands over a reference and clears the thread's record, so the Release below is
  // needed on every path that gets an object.
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return {};
  std::string text;
  BSTR description = nullptr;
  if (SUCCEEDED(info->GetDescription(&description)) && description != nullptr) {
    text = win::narrow(std::wstring_view(description, SysStringLen(description)));
    SysFreeString(description);
  }
  info->Release();
  return text;
}

std::string hresult_message(HRESULT hr) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call allocates the text itself and stores its pointer
  // through the cast address of `buffer`, which is why LocalFree follows.
  const DWORD len = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (len != 0 && buffer != nullptr) text = win::narrow(std::wstring_view(buffer, len));
  if (buffer != nullptr) LocalFree(buffer);
  return text;
}

}  // namespace

WindowsError capture_windows_error(std::int32_t hresult) {
  WindowsError e;
  e.code = hresult;
  e.message = trim_line_end(thread_error_description());
  // The system text is the fallback, used only when the thread held no description.
  if (e.message.empty()) e.message = trim_line_end(hresult_message(hresult));
  return e;
}

}  // namespace glw
