// The Windows viewer under Wine + Xvfb on a machine without an NVIDIA GPU, with a direct link:
// Wine's Direct3D settings make it report the adapter we name. An AMD adapter stops the viewer
// at the vendor check; an adapter reported as NVIDIA gets as far as loading CUDA, which is not
// there, and with a stand-in for CUDA in system32 as far as loading NVDEC. Each ends on the
// "cannot show the stream" page, drawn through Direct3D 11, whose snapshot has the window's
// client size and shows the card; closing the window exits with 0. The test owns its Wine
// prefix (see CMakeLists.txt), so the settings and the stand-in reach no other test.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/stored_png.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* DIRECT3D = L"Software\\Wine\\Direct3D";
constexpr const char* LINK = "glw://127.0.0.1:47999/00112233445566778899aabbccddeeff";
// The page's card (dark palette) against the viewer's background.
constexpr std::uint8_t CARD = 34, BACKGROUND = 17;

struct AdapterCase {
  const char* name;
  DWORD vendor;
  DWORD device;
  bool cuda_stand_in;             // the recording stand-in as system32's nvcuda.dll
  std::vector<std::string> info;  // patterns of info lines the log must hold, in any order
  std::string error;              // the error line's text (the page's details)
};

std::string log_of(const fs::path& data) {
  std::string text;
  std::error_code ec;
  for (fs::directory_iterator it(data / "glintway" / "logs", ec), end; !ec && it != end; it.increment(ec))
    text += test::read_text(it->path());
  return text;
}

bool has_line(const std::string& log, const std::string& level, const std::string& text) {
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find(" " + level + " ") != std::string::npos && line.ends_with(" " + text)) return true;
  return false;
}

// The snapshot as the program last replaced it. A plain open would hold the file against the
// program's replacing rename (Windows refuses to replace a file open without delete sharing),
// so it is read with every sharing allowed into a copy of our own.
std::optional<test::StoredPng> read_snapshot(const fs::path& shot, const fs::path& copy) {
  HANDLE h = CreateFileW(shot.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  DWORD n = 0;
  while (ReadFile(h, chunk, sizeof chunk, &n, nullptr) && n > 0) bytes.append(chunk, n);
  CloseHandle(h);
  test::write_text(copy, bytes);
  return test::read_stored_png(copy);
}

struct Seen {
  HWND window = nullptr;
  RECT client{};
};

// The viewer's own top-level window (class "glintway") in process `pid`.
HWND viewer_window(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found;
  } search{pid, nullptr};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        wchar_t cls[32] = {};
        GetClassNameW(w, cls, 32);
        if (owner != s->pid || std::wstring(cls) != L"glintway" || !IsWindowVisible(w)) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The failure page's card: its fill in the left margin at the card's top rows, where the
// smaller finding page shows the background. The card is 524 points wide, centred.
bool shows_failure_card(const test::StoredPng& png) {
  if (png.width < 600 || png.height < 400) return false;
  auto at = [&](std::uint32_t x, std::uint32_t y) { return &png.rgba[(std::size_t{y} * png.width + x) * 4]; };
  const std::uint32_t left = png.width / 2 - 262;
  const std::uint8_t* card = at(left + 12, png.height / 2 - 100);
  const std::uint8_t* outside = at(left - 12, png.height / 2 - 100);
  return card[0] == CARD && card[1] == CARD && card[2] == CARD && outside[0] == BACKGROUND && outside[2] == BACKGROUND;
}

fs::path system_cuda() {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  return fs::path(std::wstring(buffer, n)) / "nvcuda.dll";
}

class ViewerUnderWine : public ::testing::TestWithParam<AdapterCase> {
 protected:
  void TearDown() override {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, DIRECT3D, L"VideoPciVendorID");
    RegDeleteKeyValueW(HKEY_CURRENT_USER, DIRECT3D, L"VideoPciDeviceID");
    std::error_code ec;
    fs::remove(system_cuda(), ec);
  }
};

TEST_P(ViewerUnderWine, ShowsTheNeedsNvidiaPageAndClosesWithZero) {
  const AdapterCase& c = GetParam();
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, DIRECT3D, L"VideoPciVendorID", REG_DWORD, &c.vendor, sizeof c.vendor),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, DIRECT3D, L"VideoPciDeviceID", REG_DWORD, &c.device, sizeof c.device),
            ERROR_SUCCESS);
  if (c.cuda_stand_in)
    fs::copy_file(test::program_path(GLW_CUDA_STAND_IN), system_cuda(), fs::copy_options::overwrite_existing);
  test::TempDir dir;
  const fs::path shot = dir / "viewer.png";
  const fs::path err = dir / "stderr.txt";
  test::set_env("LOCALAPPDATA", dir.path().string());
  test::set_env("GLW_SNAPSHOT", shot.string());

  Seen seen;
  bool closed = false;
  std::string waiting_for;
  const auto started = std::chrono::steady_clock::now();
  auto next_look = started;
  const auto result = test::run_child(GLW_PROGRAM, {"--windowed", LINK}, [&](long pid) {
    const auto now = std::chrono::steady_clock::now();
    if (closed || now < next_look) return;
    next_look = now + std::chrono::milliseconds(100);
    const bool late = now - started > std::chrono::seconds(40);
    if (!late) {
      // The log file is written in blocks; standard error has every line at once.
      waiting_for = "the error line";
      if (!has_line(test::read_text(err), "ERROR", c.error)) return;
      // The page is drawn after the status changed; a snapshot may still be an older frame.
      waiting_for = "a snapshot with the failure page's card";
      const auto png = read_snapshot(shot, dir / "seen.png");
      if (!png || !shows_failure_card(*png)) return;
      waiting_for = "the viewer's window";
      seen.window = viewer_window(static_cast<DWORD>(pid));
      if (seen.window == nullptr || !GetClientRect(seen.window, &seen.client)) return;
      PostMessageW(seen.window, WM_CLOSE, 0, 0);
      closed = true;
      return;
    }
    if (HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
      TerminateProcess(p, 3);
      CloseHandle(p);
    }
    closed = true;
  }, err);
  test::unset_env("GLW_SNAPSHOT");
  const std::string log = log_of(dir.path());
  // Kept for a person to look at.
  if (const char* keep = std::getenv("GLW_VIEWER_WINE_KEEP"); keep && fs::exists(shot)) {
    fs::create_directories(keep);
    fs::copy_file(shot, fs::path(keep) / (std::string("wine-viewer-") + c.name + ".png"),
                  fs::copy_options::overwrite_existing);
  }
  ASSERT_NE(seen.window, nullptr) << "waited in vain for " << waiting_for << "; stderr:\n" << result.err;
  EXPECT_EQ(result.exit_code, 0) << log;
  EXPECT_TRUE(has_line(log, "ERROR", c.error)) << log;
  for (const std::string& info : c.info)
    EXPECT_TRUE(std::regex_search(log, std::regex(" INFO  main +" + info + "\n"))) << info << "\n" << log;
  EXPECT_TRUE(log.ends_with(" INFO  main           done\n")) << log;

  // The last page frame, written before the window closed, is the whole client area.
  const auto png = test::read_stored_png(shot);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->width, static_cast<std::uint32_t>(seen.client.right - seen.client.left));
  EXPECT_EQ(png->height, static_cast<std::uint32_t>(seen.client.bottom - seen.client.top));
  EXPECT_TRUE(shows_failure_card(*png));
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, ViewerUnderWine,
    ::testing::Values(
        AdapterCase{"amd", 0x1002, 0x67df, false, {},
                    "monitor 0 is driven by Radeon (TM) RX 480 Graphics (vendor 0x1002), not an NVIDIA GPU"},
        AdapterCase{"nvidia_without_driver",
                    0x10de,
                    0x1b80,
                    false,
                    {R"(showing on monitor 0 \(.+, \d+x\d+\) of .+)"},
                    "cannot load nvcuda.dll"},
        AdapterCase{"nvidia_without_nvdec",
                    0x10de,
                    0x1b80,
                    true,
                    {R"(showing on monitor 0 \(.+, \d+x\d+\) of .+)"},
                    "cannot load nvcuvid.dll"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glw
#endif
