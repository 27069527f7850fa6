/*
 * Resolves the entry points of the NVENC, CUDA and CUVID driver libraries into typed function
 * tables. For each library a name list built from the entry-point macro feeds load_entry_points,
 * which loads the module and fills a raw address array in list order; load_table then turns that
 * array into the typed struct through a per-library assign callback. load_nvenc_api goes on to
 * check the driver's NVENC version and fetch its function list. The shared_* functions keep one
 * table per process in a OnceCell.
 */
#include "platform/detail/nvidia_loader.hpp"

#include <array>
#include <bit>

#include "platform/detail/once_cell.hpp"

namespace glw {

namespace {

#define GLW_NAME(name) #name,
// Each array size must equal the number of entries in its macro list (27, 13 and 2 today), because
// the found arrays and the assign callbacks are indexed by the same order.
constexpr std::array<const char*, 27> CUDA_NAMES = {GLW_CUDA_ENTRY_POINTS(GLW_NAME)};
constexpr std::array<const char*, 13> CUVID_NAMES = {GLW_CUVID_ENTRY_POINTS(GLW_NAME)};
constexpr std::array<const char*, 2> NVENC_NAMES = {GLW_NVENC_ENTRY_POINTS(GLW_NAME)};
#undef GLW_NAME

template <class F>
F* as_function(void* address) {
  // The address array holds plain void*, so each slot is reinterpreted as the entry point's
  // function pointer type, which must have the same size as void*.
  return std::bit_cast<F*>(address);
}

}  // namespace

// `out` must hold at least names.size() slots. On a missing symbol some slots may already be
// written, but the module is freed and only the error is returned.
std::expected<LibraryHandle, LoaderError> load_entry_points(const DynamicLibraries& libraries, const char* library,
                                                            std::span<const char* const> names, std::span<void*> out) {
  auto module = libraries.load(library, LibrarySearch::SystemFolderOnly);
  if (!module) return std::unexpected(LoaderError::cannot_load(module.error(), library));
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto address = libraries.lookup(*module, names[i]);
    if (!address) {
      libraries.free(*module);
      return std::unexpected(LoaderError::missing_symbol(address.error(), library, names[i]));
    }
    out[i] = *address;
  }
  return *module;
}

namespace {

// Loads one library's table: the module and its entry points, in table order.
template <class Api, std::size_t N, class Assign>
std::expected<Api, LoaderError> load_table(const DynamicLibraries& libraries, const char* library,
                                           const std::array<const char*, N>& names, Assign assign) {
  // Zero-filled, so a table is never built from slots left unset.
  std::array<void*, N> found{};
  auto module = load_entry_points(libraries, library, names, found);
  if (!module) return std::unexpected(module.error());
  Api api;
  api.module = *module;
  assign(api, found);
  return api;
}

}  // namespace

// Relies on `found` being in the same order as the names array: `i` advances once per macro entry,
// so the Nth field takes the Nth resolved address.
#define GLW_SET(name) api.name = as_function<t##name>(found[i++]);

std::expected<CudaApi, LoaderError> load_cuda_library(const DynamicLibraries& libraries) {
  return load_table<CudaApi>(libraries, CUDA_LIBRARY, CUDA_NAMES, [](CudaApi& api, const auto& found) {
    std::size_t i = 0;
    GLW_CUDA_ENTRY_POINTS(GLW_SET)
  });
}

std::expected<CuvidApi, LoaderError> load_cuvid_library(const DynamicLibraries& libraries) {
  return load_table<CuvidApi>(libraries, CUVID_LIBRARY, CUVID_NAMES, [](CuvidApi& api, const auto& found) {
    std::size_t i = 0;
    GLW_CUVID_ENTRY_POINTS(GLW_SET)
  });
}

#undef GLW_SET

std::expected<NvencLibrary, LoaderError> load_nvenc_library(const DynamicLibraries& libraries) {
  return load_table<NvencLibrary>(libraries, NVENC_LIBRARY, NVENC_NAMES, [](NvencLibrary& library, const auto& found) {
    library.NvEncodeAPIGetMaxSupportedVersion = as_function<nvenc::NvEncodeAPIGetMaxSupportedVersion_t>(found[0]);
    library.NvEncodeAPICreateInstance = as_function<nvenc::NvEncodeAPICreateInstance_t>(found[1]);
  });
}
std::expected<NvencApi, LoaderError> load_nvenc_api(const DynamicLibraries& libraries) {
  auto library = load_nvenc_library(libraries);
  if (!library) return std::unexpected(library.error());
  // From here on the library is loaded, so every failure must free its module before returning the
  // error.
  auto fail = [&](LoaderError e) {
    libraries.free(library->module);
    return std::unexpected(std::move(e));
  };

  std::uint32_t version = 0;
  if (const auto status = library->NvEncodeAPIGetMaxSupportedVersion(&version); status != nvenc::NV_ENC_SUCCESS) {
    return fail(LoaderError::nvenc_failed("NvEncodeAPIGetMaxSupportedVersion", status));
  }
  if (version < NVENC_API_NEEDED) return fail(LoaderError::driver_too_old(NVENC_API_NEEDED, version));

  NvencApi api;
  // The driver reads this version field to know which layout of the function list to fill, so it
  // is set before the call.
  api.functions.version = nvenc::NV_ENCODE_API_FUNCTION_LIST_VER;
  if (const auto status = library->NvEncodeAPICreateInstance(&api.functions); status != nvenc::NV_ENC_SUCCESS) {
    return fail(LoaderError::nvenc_failed("NvEncodeAPICreateInstance", status));
  }
  // The library is copied in only after every check passes, so the returned table owns the module
  // and every earlier failure has already freed it.
  api.library = *library;
  api.driver_version = version;
  return api;
}

namespace {

// Filled at most once and never cleared. A failed load leaves the cell empty, so the next call
// tries again.
OnceCell<NvencApi> NVENC_CELL;
OnceCell<CuvidApi> CUVID_CELL;

// A table from its cell, loading it when the cell is empty; a lost race frees its library.
template <class T, class Load>
std::expected<const T*, GpuError> from_cell(OnceCell<T>& cell, Load load, LibraryHandle (*module_of)(const T&)) {
  // A thread that loads a table but loses the race frees its own module through `module_of`. The
  // caller then receives the pointer that the winning thread stored.
  auto table = cell.get_or_load(load, [module_of](const T& lost) { system_libraries().free(module_of(lost)); });
  if (!table) return std::unexpected(GpuError(table.error()));
  return *table;
}

}  // namespace

std::expected<const NvencApi*, GpuError> shared_nvenc_api() {
  // The unary + turns the captureless lambda into a plain function pointer, which the `module_of`
  // parameter needs because template deduction would not convert it.
  return from_cell(NVENC_CELL, [] { return load_nvenc_api(); }, +[](const NvencApi& t) { return t.library.module; });
}

std::expected<const CuvidApi*, GpuError> shared_cuvid_api() {
  return from_cell(CUVID_CELL, [] { return load_cuvid_library(); }, +[](const CuvidApi& t) { return t.module; });
}

}  // namespace glw
