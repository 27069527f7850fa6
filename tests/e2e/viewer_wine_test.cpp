// The Windows viewer under Wine + Xvfb on a machine without an NVIDIA GPU, with a direct link:
// Wine's Direct3D settings make it report the adapter we name. An AMD adapter stops the viewer
// at the vendor check; an adapter reported as NVIDIA gets as far as loading CUDA, which is not
// there, with a stand-in for CUDA in system32 as far as loading NVDEC; each of these ends on
// the "cannot show the stream" page. With stand-ins for both it takes NVDEC's limits and goes
// on to find the host (the finding page; on a machine too loaded to draw it within the viewer's
// 10 s, the no-answer page after it). Every page is drawn through Direct3D 11, its snapshot
// has the window's client size and shows the page's card, and closing the window exits with 0.
// The test owns its Wine prefix (see CMakeLists.txt), so the settings and the stand-ins reach
// no other test.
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
// Nothing listens at the link's port: the finding page ends with this after the viewer's 10 s.
constexpr const char* NO_ANSWER = "no answer from 127.0.0.1:47999 within 10 s";
// The page's card (dark palette) against the viewer's background.
constexpr std::uint8_t CARD = 34, BACKGROUND = 17;

struct AdapterCase {
  const char* name;
  DWORD vendor;
  DWORD device;
  int stand_ins;                  // recording stand-ins in system32: 0 none, 1 CUDA, 2 CUDA and NVDEC
  std::vector<std::string> info;  // patterns of info lines the log must hold, in order of writing
  std::string error;              // the error line's text (the page's details); empty: no failure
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

// The page's card (524 points wide, centred) in its left margin: at the middle row for every
// page; 100 rows above it only on the taller failure page, the finding page's background there.
bool shows_card(const test::StoredPng& png, bool failure_page) {
  if (png.width < 600 || png.height < 400) return false;
  auto is = [&](std::uint32_t x, std::uint32_t y, std::uint8_t grey) {
    const std::uint8_t* p = &png.rgba[(std::size_t{y} * png.width + x) * 4];
    return p[0] == grey && p[1] == grey && p[2] == grey;
  };
  const std::uint32_t left = png.width / 2 - 262, middle = png.height / 2, high = middle - 100;
  return is(left + 12, middle, CARD) && is(left - 12, middle, BACKGROUND) &&
         is(left + 12, high, failure_page ? CARD : BACKGROUND) && is(left - 12, high, BACKGROUND);
}

fs::path system32(const char* name) {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  return fs::path(std::wstring(buffer, n)) / name;
}

class ViewerUnderWine : public ::testing::TestWithParam<AdapterCase> {
 protected:
  void TearDown() override {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, DIRECT3D, L"VideoPciVendorID");
    RegDeleteKeyValueW(HKEY_CURRENT_USER, DIRECT3D, L"VideoPciDeviceID");
    std::error_code ec;
    fs::remove(system32("nvcuda.dll"), ec);
    fs::remove(system32("nvcuvid.dll"), ec);
  }
};

TEST_P(ViewerUnderWine, GetsAsFarAsTheAdapterAllowsAndClosesWithZero) {
  const AdapterCase& c = GetParam();
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, DIRECT3D, L"VideoPciVendorID", REG_DWORD, &c.vendor, sizeof c.vendor),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, DIRECT3D, L"VideoPciDeviceID", REG_DWORD, &c.device, sizeof c.device),
            ERROR_SUCCESS);
  if (c.stand_ins >= 1)
    fs::copy_file(test::program_path(GLW_CUDA_STAND_IN), system32("nvcuda.dll"), fs::copy_options::overwrite_existing);
  if (c.stand_ins >= 2)
    fs::copy_file(test::program_path(GLW_CUVID_STAND_IN), system32("nvcuvid.dll"), fs::copy_options::overwrite_existing);
  const bool failure_page = !c.error.empty();
  test::TempDir dir;
  const fs::path shot = dir / "viewer.png";
  const fs::path err = dir / "stderr.txt";
  test::set_env("LOCALAPPDATA", dir.path().string());
  test::set_env("GLW_SNAPSHOT", shot.string());

  Seen seen;
  bool closed = false;
  // On a loaded machine the finding page can outlast the viewer's 10 s before a snapshot shows it;
  // the no-answer page that follows is then the page to see, so no deadline of the viewer's is raced.
  bool finding_ended = false;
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
      const std::string lines = test::read_text(err);
      if (failure_page) {
        waiting_for = "the error line";
        if (!has_line(lines, "ERROR", c.error)) return;
      } else {
        waiting_for = "the last info line";
        if (!std::regex_search(lines, std::regex(" INFO  main +" + c.info.back() + "\n"))) return;
        finding_ended = finding_ended || has_line(lines, "ERROR", NO_ANSWER);
      }
      // The page is drawn after the status changed; a snapshot may still be an older frame.
      waiting_for = "a snapshot with the page's card";
      const auto png = read_snapshot(shot, dir / "seen.png");
      if (!png || !shows_card(*png, failure_page || finding_ended)) return;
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
  if (failure_page) {
    EXPECT_TRUE(has_line(log, "ERROR", c.error)) << log;
  } else if (finding_ended = has_line(log, "ERROR", NO_ANSWER); finding_ended) {
    // Also when the 10 s ran out between the finding page's snapshot and the close.
    EXPECT_EQ(log.find(" ERROR "), log.rfind(" ERROR ")) << "an error besides the no-answer one\n" << log;
  } else {
    EXPECT_EQ(log.find(" ERROR "), std::string::npos) << log;
  }
  for (const std::string& info : c.info)
    EXPECT_TRUE(std::regex_search(log, std::regex(" INFO  main +" + info + "\n"))) << info << "\n" << log;
  EXPECT_TRUE(log.ends_with(" INFO  main           done\n")) << log;
  // Wine grants the render thread the "Games" task, as Windows does: no warning about it.
  EXPECT_EQ(log.find("render MMCSS"), std::string::npos) << log;

  // The last page frame, written before the window closed, is the whole client area.
  const auto png = test::read_stored_png(shot);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->width, static_cast<std::uint32_t>(seen.client.right - seen.client.left));
  EXPECT_EQ(png->height, static_cast<std::uint32_t>(seen.client.bottom - seen.client.top));
  EXPECT_TRUE(shows_card(*png, failure_page) || (finding_ended && shows_card(*png, true)));
}

const std::string SHOWING = R"(showing on monitor 0 \(.+, \d+x\d+\) of .+)";

INSTANTIATE_TEST_SUITE_P(
    Adapters, ViewerUnderWine,
    ::testing::Values(
        AdapterCase{"amd", 0x1002, 0x67df, 0, {},
                    "monitor 0 is driven by Radeon (TM) RX 480 Graphics (vendor 0x1002), not an NVIDIA GPU"},
        AdapterCase{"nvidia_without_driver", 0x10de, 0x1b80, 0, {SHOWING}, "cannot load nvcuda.dll"},
        AdapterCase{"nvidia_without_nvdec", 0x10de, 0x1b80, 1, {SHOWING}, "cannot load nvcuvid.dll"},
        AdapterCase{"nvidia_stand_ins", 0x10de, 0x1b80, 2, {SHOWING, R"(NVDEC decodes HEVC 4:2:0 8-bit up to 8192x8192)"},
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glw
#endif
