#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include <fmt/format.h>

#include "platform/random.hpp"

namespace glw {

namespace {

// ProcessPrng lives in bcryptprimitives.dll (Windows 10+) and is not in mingw's import
// libraries; a static import would also stop the program from starting where the DLL is
// missing (Wine has none), so it is looked up once at run time.
using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

ProcessPrngFn find_process_prng() {
  HMODULE dll = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (dll == nullptr) return nullptr;
  // The module stays loaded for the life of the process.
  return reinterpret_cast<ProcessPrngFn>(reinterpret_cast<void*>(GetProcAddress(dll, "ProcessPrng")));
}

ProcessPrngFn process_prng() {
  static const ProcessPrngFn fn = find_process_prng();
  return fn;
}

}  // namespace

IoResult<void> fill_random(std::span<std::uint8_t> out) {
  if (out.empty()) return {};
  if (ProcessPrngFn fn = process_prng()) {
    if (fn(out.data(), out.size())) return {};
    // ProcessPrng is documented never to fail; should it, the older call still may serve.
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      return std::unexpected(IoError::other(
          fmt::format("BCryptGenRandom failed with NTSTATUS 0x{:08X}", static_cast<unsigned long>(status))));
    }
    done += chunk;
  }
  return {};
}

}  // namespace glw
