// Windows only: the real loader against fake driver libraries in this prefix's system32
// (a private Wine prefix under the build folder, never a real system).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "fake_libraries.hpp"
#include "platform/detail/nvidia_loader.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

std::filesystem::path system_dir() {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  return std::filesystem::path(std::wstring(buffer, n));
}

// Copies a fake library to a place for one test and removes it again.
class PlacedFile {
 public:
  PlacedFile(const std::string& fake_stem, std::filesystem::path target) : target_(std::move(target)) {
    std::filesystem::copy_file(test::fake_library(fake_stem), target_,
                               std::filesystem::copy_options::overwrite_existing);
  }
  ~PlacedFile() {
    std::error_code ec;
    std::filesystem::remove(target_, ec);
  }
  PlacedFile(const PlacedFile&) = delete;
  PlacedFile& operator=(const PlacedFile&) = delete;

 private:
  std::filesystem::path target_;
};

TEST(NvidiaSystemFolder, CopyInTheProgramFolderIsNeverLoaded) {
  PlacedFile beside(std::string("fake_nvcuda_full"), test::program_dir() / "nvcuda.dll");
  auto api = load_cuda_library();
  ASSERT_FALSE(api.has_value());
  EXPECT_EQ(api.error().text(), "cannot load nvcuda.dll");
  EXPECT_EQ(api.error().cause.kind, LibraryErrorKind::LoadFailed);
}

TEST(NvidiaSystemFolder, MissingSymbolInSystem32) {
  PlacedFile cuda(std::string("fake_nvcuda_partial"), system_dir() / "nvcuda.dll");
  PlacedFile cuvid(std::string("fake_nvcuvid_partial"), system_dir() / "nvcuvid.dll");
  auto api = load_cuda_library();
  ASSERT_FALSE(api.has_value());
  EXPECT_EQ(api.error().text(), "nvcuda.dll has no symbol cuStreamCreate; the driver is too old");
  auto decoder = load_cuvid_library();
  ASSERT_FALSE(decoder.has_value());
  EXPECT_EQ(decoder.error().text(), "nvcuvid.dll has no symbol cuvidMapVideoFrame64; the driver is too old");
  // Freed again: the file is not held by this process.
  EXPECT_EQ(GetModuleHandleW(L"nvcuda.dll"), nullptr);
}

TEST(NvidiaSystemFolder, DriverTooOldThenGoodDriverThroughTheSharedCell) {
  PlacedFile nvenc(std::string("fake_nvenc"), system_dir() / "nvEncodeAPI64.dll");
  test::set_env("GLW_FAKE_NVENC_VERSION", "0xC1");
  auto old = shared_nvenc_api();
  ASSERT_FALSE(old.has_value());
  EXPECT_EQ(old.error().text(), "the driver supports NVENC API 12.1, this build needs 12.2");
  EXPECT_EQ(GetModuleHandleW(L"nvEncodeAPI64.dll"), nullptr);

  // Nothing was stored: the next use loads again.
  test::set_env("GLW_FAKE_NVENC_VERSION", "0xC2");
  auto good = shared_nvenc_api();
  ASSERT_TRUE(good.has_value()) << good.error().text();
  EXPECT_EQ((*good)->driver_version, 0xC2u);
  EXPECT_EQ(*shared_nvenc_api(), *good);
  test::unset_env("GLW_FAKE_NVENC_VERSION");
}

}  // namespace
}  // namespace glw
