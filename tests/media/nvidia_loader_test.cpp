/*
 * Checks the NVIDIA driver loaders against fake libraries that `FakeLibraries` maps to the real
 * DLL names. `open()` counts the handles still held, so each test can check that a failed load
 * frees its library and that a successful one keeps exactly one. The NVENC cases pick their driver
 * version and return statuses through environment variables that the fake reads. Later tests cover
 * the NUL rules for names and symbols and the `OnceCell` store-once behaviour. Off Windows, they
 * also check that the shared tables fail and retry when no driver is present.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_libraries.hpp"
#include "platform/detail/nvidia_loader.hpp"
#include "platform/detail/once_cell.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

using test::FakeLibraries;

// Every test in this file shares this one set, and its open count is asserted, so each successful
// load must free its module again or later counts would be off by one.
const FakeLibraries FAKES({{"nvcuda.dll", "fake_nvcuda_full"},
                           {"nvcuvid.dll", "fake_nvcuvid_partial"},
                           {"nvEncodeAPI64.dll", "fake_nvenc"}});

TEST(NvidiaLoader, FullCudaLibraryResolvesEveryEntryPoint) {
  auto api = load_cuda_library(FAKES);
  ASSERT_TRUE(api.has_value()) << api.error().text();
  EXPECT_NE(api->cuInit, nullptr);
  EXPECT_NE(api->cuGraphicsSubResourceGetMappedArray, nullptr);
  EXPECT_NE(api->cuGetErrorName, nullptr);
  // The one handle left is the one the table holds; freeing it next returns the count to zero for
  // the tests that follow.
  EXPECT_EQ(FAKES.open(), 1);
  FAKES.free(api->module);
}

TEST(NvidiaLoader, FirstMissingEntryPointIsNamedAndTheLibraryFreed) {
  const FakeLibraries partial({{"nvcuda.dll", "fake_nvcuda_partial"}, {"nvcuvid.dll", "fake_nvcuvid_partial"}});
  auto cuda = load_cuda_library(partial);
  auto cuvid = load_cuvid_library(partial);
  ASSERT_FALSE(cuda.has_value());
  ASSERT_FALSE(cuvid.has_value());
  // cuStreamCreate comes before the other missing ones in table order.
  EXPECT_EQ(cuda.error().text(), "nvcuda.dll has no symbol cuStreamCreate; the driver is too old");
  EXPECT_EQ(cuvid.error().text(), "nvcuvid.dll has no symbol cuvidMapVideoFrame64; the driver is too old");
  EXPECT_EQ(cuda.error().kind, LoaderError::Kind::MissingSymbol);
  // Both failed loads released their modules before returning.
  EXPECT_EQ(partial.open(), 0);
}

TEST(NvidiaLoader, AbsentLibraryCannotLoad) {
  const FakeLibraries none({});
  auto nvenc = load_nvenc_api(none);
  auto cuda = load_cuda_library(none);
  ASSERT_FALSE(nvenc.has_value());
  ASSERT_FALSE(cuda.has_value());
  EXPECT_EQ(nvenc.error().text(), "cannot load nvEncodeAPI64.dll");
  EXPECT_EQ(cuda.error().text(), "cannot load nvcuda.dll");
  // The cause is compared as a whole kind-and-code pair, not by kind alone.
  EXPECT_EQ(cuda.error().cause, (LibraryErrorKind{LibraryErrorKind::LoadFailed, 126}));
}

struct VersionCase {
  const char* version;
  const char* max_status;
  const char* create_status;
  // Each string is handed to the fake NVENC library through an environment variable; the error is
  // the exact text expected.
  const char* error;  // nullptr: loads
};

class NvencVersions : public ::testing::TestWithParam<VersionCase> {
 protected:
  // Runs even after an early `return` or a failed assertion, so no case's settings leak into the
  // next case or into other tests using the fakes.
  void TearDown() override {
    test::unset_env("GLW_FAKE_NVENC_VERSION");
    test::unset_env("GLW_FAKE_NVENC_MAX_STATUS");
    test::unset_env("GLW_FAKE_NVENC_CREATE_STATUS");
  }
};

TEST_P(NvencVersions, DriverVersionAndStatusesAreChecked) {
  const VersionCase& c = GetParam();
  test::set_env("GLW_FAKE_NVENC_VERSION", c.version);
  test::set_env("GLW_FAKE_NVENC_MAX_STATUS", c.max_status);
  test::set_env("GLW_FAKE_NVENC_CREATE_STATUS", c.create_status);
  auto api = load_nvenc_api(FAKES);
  if (c.error != nullptr) {
    ASSERT_FALSE(api.has_value());
    EXPECT_EQ(api.error().text(), c.error);
    // A refused version or status still frees the library it opened.
    EXPECT_EQ(FAKES.open(), 0);
    return;
  }
  ASSERT_TRUE(api.has_value()) << api.error().text();
  // Base 0 lets the "0x" prefix select hex, so "0xC2" parses as 194.
  EXPECT_EQ(api->driver_version, std::stoul(c.version, nullptr, 0));
  EXPECT_EQ(api->functions.version, 0x7202000Cu);
  // The fake filled the last-error slot only when the list version was 12.2's.
  ASSERT_NE(api->functions.nvEncGetLastErrorString, nullptr);
  EXPECT_STREQ(api->functions.nvEncGetLastErrorString(nullptr), "fake NVENC");
  EXPECT_EQ(FAKES.open(), 1);
  FAKES.free(api->library.module);
}

// Versions 0xC1 and 0xB1 are refused with their own numbers in the text; 0xC2 and the newer 0xD0
// both load; a nonzero status from either entry point fails and is quoted.
INSTANTIATE_TEST_SUITE_P(
    Loader, NvencVersions,
    ::testing::Values(VersionCase{"0xC1", "0", "0", "the driver supports NVENC API 12.1, this build needs 12.2"},
                      VersionCase{"0xB1", "0", "0", "the driver supports NVENC API 11.1, this build needs 12.2"},
                      VersionCase{"0xC2", "0", "0", nullptr}, VersionCase{"0xD0", "0", "0", nullptr},
                      VersionCase{"0xC2", "2", "0", "NvEncodeAPIGetMaxSupportedVersion failed with NVENCSTATUS 2"},
                      VersionCase{"0xC2", "0", "15", "NvEncodeAPICreateInstance failed with NVENCSTATUS 15"}));

TEST(LibraryNames, InnerNulIsRefusedAndTrailingNulIsAccepted) {
  // The explicit length keeps the NUL inside the view; a trailing one is dropped.
  EXPECT_EQ(entry_point_c_name(std::string_view("cuInit\0", 7)).value(), "cuInit");
  EXPECT_EQ(entry_point_c_name("cuInit").value(), "cuInit");
  // A NUL in the middle would cut the name short at the C boundary, so it is an error rather than
  // a silent truncation.
  EXPECT_EQ(entry_point_c_name(std::string_view("cu\0Init", 7)).error().kind, LibraryErrorKind::NulInName);
  EXPECT_EQ(load_system_library(std::string_view("nv\0cuda.dll", 11), LibrarySearch::SystemFolderOnly).error().kind,
            LibraryErrorKind::NulInName);
  EXPECT_EQ(without_trailing_nuls(std::string_view("cuInit\0\0", 8)), "cuInit");
}

TEST(LibraryNames, LookupThroughTheBackendHonoursNulRules) {
  auto module = load_system_library(test::fake_library("fake_nvcuda_full").string(), LibrarySearch::Default);
  ASSERT_TRUE(module.has_value());
  // The backend lookup applies the same trimming and refusal as `entry_point_c_name`.
  EXPECT_TRUE(lookup_proc(*module, std::string_view("cuInit\0", 7)).has_value());
  EXPECT_EQ(lookup_proc(*module, std::string_view("cu\0Init", 7)).error().kind, LibraryErrorKind::NulInName);
  const auto missing = lookup_proc(*module, "cuNothing").error().kind;
  // Either failure kind is accepted for a symbol the library lacks.
  EXPECT_TRUE(missing == LibraryErrorKind::SymbolFailed || missing == LibraryErrorKind::SymbolFailedUnknown);
  free_library(*module);
}

struct Table {
  int id = 0;
};

// A failed load leaves the cell empty and releases nothing. The third call is served from the cell
// without loading, so `loads` ends at 2.
TEST(OnceCell, FailureStoresNothingAndTheNextUseLoadsAgain) {
  OnceCell<Table> cell;
  int loads = 0;
  int released = 0;
  auto fail = [&]() -> std::expected<Table, int> {
    ++loads;
    return std::unexpected(7);
  };
  auto succeed = [&]() -> std::expected<Table, int> {
    ++loads;
    return Table{42};
  };
  auto release = [&](const Table&) { ++released; };
  EXPECT_EQ(cell.get_or_load(fail, release).error(), 7);
  EXPECT_EQ(cell.get(), nullptr);
  auto first = cell.get_or_load(succeed, release);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->id, 42);
  auto again = cell.get_or_load(succeed, release);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(released, 0);
  // The cell does not free what it stores, so the test deletes it.
  delete cell.get();  // process-wide cells keep theirs for good; this one is the test's
}

// Four threads load at once, but only one table is stored. The three losing tables go to the
// release callback, and every thread gets back the stored pointer.
TEST(OnceCell, RacingLoadersKeepOneTableAndReleaseTheOthers) {
  OnceCell<Table> cell;
  std::atomic<int> ready{0};
  std::atomic<int> released{0};
  constexpr int THREADS = 4;
  std::vector<const Table*> seen(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      auto load = [&]() -> std::expected<Table, int> {
        // Every thread loads before any stores, so all but one must give theirs back.
        ready.fetch_add(1);
        while (ready.load() < THREADS) std::this_thread::yield();
        return Table{t};
      };
      // Each thread writes only its own pre-sized slot, so the vector needs no lock.
      seen[static_cast<std::size_t>(t)] = *cell.get_or_load(load, [&](const Table&) { released.fetch_add(1); });
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(released.load(), THREADS - 1);
  for (const Table* table : seen) EXPECT_EQ(table, cell.get());
  delete cell.get();
}

#ifndef _WIN32
// With no driver, nothing is cached, so the second attempt loads again and fails the same way. The
// CUDA failure arrives wrapped as a `GpuError` of kind `Loader` carrying the loader's text.
TEST(SharedTables, WithoutTheDriverEveryUseFailsAndRetries) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto nvenc = shared_nvenc_api();
    auto cuda = shared_cuda_api();
    ASSERT_FALSE(nvenc.has_value());
    ASSERT_FALSE(cuda.has_value());
    EXPECT_EQ(nvenc.error().text(), "cannot load nvEncodeAPI64.dll");
    EXPECT_EQ(cuda.error().kind, GpuError::Kind::Loader);
    EXPECT_EQ(cuda.error().text(), "cannot load nvcuda.dll");
  }
}
#endif

}  // namespace
}  // namespace glw
