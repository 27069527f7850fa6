// The executable's own resources: icon group, manifest and version information.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "base/version.hpp"
#include "support/child_process.hpp"

namespace glw {
namespace {

class ExeResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loading as a data file and image resource maps the executable only for resource lookups,
    // without running its code or resolving its imports.
    module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
  }
  void TearDown() override {
    if (module != nullptr) FreeLibrary(module);
  }
  // Returns the resource's raw bytes, or an empty string when FindResourceW finds none; note that
  // FindResourceW takes the name before the type.
  std::string resource(LPCWSTR type, LPCWSTR name) {
    HRSRC found = FindResourceW(module, name, type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module, found);
    return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
  }

  std::wstring path = test::to_wide(test::program_path(GLW_GLINTWAY));
  HMODULE module = nullptr;
};

TEST_F(ExeResources, IconGroupOneHoldsSevenThirtyTwoBitSizes) {
  const std::string group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(1));
  ASSERT_GE(group.size(), 6u);
  // Reads a little-endian 16-bit value at byte offset `at`, the byte order of the icon group's
  // fields.
  const auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<std::uint8_t>(group[at]) | static_cast<std::uint8_t>(group[at + 1]) << 8);
  };
  // The group starts with a 6-byte header whose entry count sits at offset 4.
  ASSERT_EQ(u16(4), 7u);
  // Seven 14-byte entries after the header give 6 + 98 = 104 bytes, so no extra or truncated entry
  // passes.
  ASSERT_EQ(group.size(), 6u + 7u * 14u);
  std::set<unsigned> sizes;
  for (std::size_t i = 0; i < 7; ++i) {
    // Within each entry the width is at byte 0, the bits per pixel at byte 6 and the icon's id at
    // byte 12.
    const std::size_t e = 6 + i * 14;
    const unsigned width = static_cast<std::uint8_t>(group[e]);
    // A width byte of 0 stands for 256, since 256 does not fit in one byte.
    sizes.insert(width == 0 ? 256 : width);
    EXPECT_EQ(u16(e + 6), 32u) << "bits per pixel of entry " << i;
    const unsigned id = u16(e + 12);
    // Each entry's id must name an RT_ICON resource that actually exists.
    EXPECT_FALSE(resource(RT_ICON, MAKEINTRESOURCEW(id)).empty()) << id;
  }
  EXPECT_EQ(sizes, (std::set<unsigned>{16, 20, 24, 32, 48, 64, 256}));
}

TEST_F(ExeResources, ManifestAsksForDpiUtf8LongPathsAndNoElevation) {
  const std::string manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  for (const char* part : {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2<",
                           ">UTF-8</activeCodePage>", ">true</longPathAware>", "level=\"asInvoker\"",
                           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

TEST_F(ExeResources, VersionInformationNamesTheProgram) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::string data(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  // Querying the root path yields the fixed-size VS_FIXEDFILEINFO block.
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  const AppVersion v = parse_version();
  // The major number fills the high 16 bits and the minor the low ones, and the patch goes high in
  // the LS word: 1.2.3 gives 0x00010002 and 0x00030000.
  EXPECT_EQ(fixed->dwFileVersionMS, DWORD{v.major} << 16 | v.minor);
  EXPECT_EQ(fixed->dwFileVersionLS, DWORD{v.patch} << 16);
  EXPECT_EQ(fixed->dwProductVersionMS, DWORD{v.major} << 16 | v.minor);
  // Widens the version by copying each char into a wchar_t.
  const std::wstring version(APP_VERSION.begin(), APP_VERSION.end());
  const struct {
    const wchar_t* name;
    std::wstring value;
  } strings[] = {{L"FileVersion", version},        {L"ProductVersion", version},   {L"ProductName", L"glintway"},
                 {L"FileDescription", L"glintway"}, {L"InternalName", L"glintway"}, {L"OriginalFilename", L"glintway.exe"}};
  for (const auto& s : strings) {
    wchar_t* value = nullptr;
    // 040904B0 selects the US English (0409) string table in code page 1200 (04B0).
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + s.name;
    ASSERT_TRUE(VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &len)) << s.name;
    EXPECT_EQ(std::wstring(value), s.value);
  }
}

}  // namespace
}  // namespace glw
