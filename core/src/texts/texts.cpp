/*
 * Holds every shown text as an English and Chinese pair indexed by TextId, plus the per-thread
 * English override and the placeholder filling that tr_fmt builds on. Texts naming the rendezvous
 * host are joined at compile time from RENDEZVOUS_WEB_HOST, so one definition feeds both
 * languages. tr picks the side on each call from the thread's override depth and UI_LANGUAGE.
 * fill_placeholders then replaces the "{}" markers of the chosen text in order.
 */
#include "texts/texts.hpp"

#include <array>
#include <atomic>

#include "app/process_flags.hpp"
#include "proto/invite.hpp"

namespace glw {
namespace {

// A constant text made of three parts at compile time: the texts that name the rendezvous
// service take its host name from the one definition.
struct JoinedText {
  // The three parts together must fit in these 512 bytes, counted as bytes of the literals and not
  // as characters.
  std::array<char, 512> data{};
  // Bytes written so far; the zero bytes after it are not part of view().
  std::size_t size = 0;
  constexpr std::string_view view() const { return {data.data(), size}; }
};

// Copies a, b and c back to back. For example, "Could not reach " (16 bytes), the host name and ""
// give a size of 16 plus the host name's length.
constexpr JoinedText join(std::string_view a, std::string_view b, std::string_view c) {
  JoinedText out;
  for (std::string_view part : {a, b, c}) {
    for (char ch : part) out.data[out.size++] = ch;
  }
  return out;
}

// The "{}" stays in the joined text and is filled later by fill_placeholders, here with the port.
constexpr auto DIRECT_LINKS_EN = join("Direct links, for when joining through ", RENDEZVOUS_WEB_HOST, " does not get through. They work only if the viewer can reach this computer directly: both of you in Tailscale, or UDP port {} forwarded to this computer on your router.");
constexpr auto DIRECT_LINKS_ZH = join("直连链接，用于通过 ", RENDEZVOUS_WEB_HOST, " 加入无法连通的情况。只有当观看者能直接访问这台电脑时才有效：你们都在 Tailscale 中，或者在路由器上把 UDP 端口 {} 转发到这台电脑。");
constexpr auto UNREACHABLE_EN = join("Could not reach ", RENDEZVOUS_WEB_HOST, "");
constexpr auto UNREACHABLE_ZH = join("无法访问 ", RENDEZVOUS_WEB_HOST, "");
constexpr std::array<TextPair, TEXT_COUNT> TEXTS{{
    /* 0 */ {"glintway", "glintway"},
    /* 1 */ {"Settings", "设置"},
    /* 2 */ {"Close", "关闭"},
    /* 3 */ {"Copy", "复制"},
    /* 4 */ {"Apply", "应用"},
    /* 5 */ {"Cancel", "取消"},
    /* 6 */ {"Language", "语言"},
    /* 7 */ {"Follow Windows", "跟随 Windows"},
    /* 8 */ {"English", "English"},
    /* 9 */ {"中文", "中文"},
    /* 10 */ {"Theme", "主题"},
    /* 11 */ {"Start sharing", "开始共享"},
    /* 12 */ {"Stop sharing", "停止共享"},
    /* 13 */ {"Stopping…", "正在停止…"},
    /* 14 */ {"Copy invite link", "复制邀请链接"},
    /* 15 */ {"Settings", "设置"},
    /* 16 */ {"Quit", "退出"},
    /* 17 */ {"{} ms", "{} 毫秒"},
    /* 18 */ {"{} loss", "丢包 {}"},
    /* 19 */ {"{}/{} watching", "{}/{} 人观看"},
    /* 20 */ {"not sharing", "未共享"},
    /* 21 */ {"sharing, {} watching", "共享中，{} 人观看"},
    /* 22 */ {"Sharing started", "已开始共享"},
    /* 23 */ {"Right-click the tray icon to copy the invite link.", "右键单击托盘图标即可复制邀请链接。"},
    /* 24 */ {"Invite link copied", "邀请链接已复制"},
    /* 25 */ {"Send it to your friends. It works until you stop sharing.", "把它发给你的朋友。在你停止共享之前它一直有效。"},
    /* 26 */ {"Sharing stopped", "已停止共享"},
    /* 27 */ {"{} (details in the log)", "{}（详情见日志）"},
    /* 28 */ {"This monitor is not on the NVIDIA GPU", "此显示器未连接到 NVIDIA 显卡"},
    /* 29 */ {"Plug it into the NVIDIA card, or switch the laptop to the discrete GPU (MUX or Advanced Optimus).", "请把它接到 NVIDIA 显卡上，或将笔记本电脑切换到独立显卡（MUX 或 Advanced Optimus）。"},
    /* 30 */ {"Sharing", "共享"},
    /* 31 */ {"Monitor", "显示器"},
    /* 32 */ {"Monitor {}", "显示器 {}"},
    /* 33 */ {"not on the NVIDIA GPU", "不在 NVIDIA 显卡上"},
    /* 34 */ {"Frame rate cap", "帧率上限"},
    /* 35 */ {"{} fps", "{} 帧/秒"},
    /* 36 */ {"Video bitrate", "视频码率"},
    /* 37 */ {"Automatic, by resolution", "自动（按分辨率）"},
    /* 38 */ {"{} Mbps", "{} Mbps"},
    /* 39 */ {"Loss protection", "丢包保护"},
    /* 40 */ {"Off", "关闭"},
    /* 41 */ {"{}% extra", "额外 {}%"},
    /* 42 */ {"Extra data from which viewers rebuild lost packets. More helps on poor connections and uses more upload.", "观看者可用这些额外数据重建丢失的数据包。连接较差时多一些更有帮助，但会占用更多上传带宽。"},
    /* 43 */ {"Video format", "视频格式"},
    /* 44 */ {"HEVC, 4:2:0, 8-bit", "HEVC，4:2:0，8 位"},
    /* 45 */ {"Sound", "声音"},
    /* 46 */ {"Share this computer's sound", "共享这台电脑的声音"},
    /* 47 */ {"Leave out this program", "排除此程序"},
    /* 48 */ {"Its file name, for example Discord.exe. If you are in a voice call with your viewers, leave out the call program, or they will hear themselves.", "填写它的文件名，例如 Discord.exe。如果你正在和观看者语音通话，请排除通话程序，否则他们会听到自己的声音。"},
    /* 49 */ {"Sound is off.", "声音已关闭。"},
    /* 50 */ {"Capturing all sound.", "正在捕获所有声音。"},
    /* 51 */ {"Capturing all sound except {}.", "正在捕获除 {} 以外的所有声音。"},
    /* 52 */ {"{} is not running, so all sound is captured.", "{} 未运行，因此捕获所有声音。"},
    /* 53 */ {"No sound output device to capture from.", "没有可供捕获的声音输出设备。"},
    /* 54 */ {"Viewers", "观看者"},
    /* 55 */ {"Not sharing.", "未在共享。"},
    /* 56 */ {"No one is watching yet.", "还没有人观看。"},
    /* 57 */ {"joining", "正在加入"},
    /* 58 */ {"loss {}", "丢包 {}"},
    /* 59 */ {"{} ms", "{} 毫秒"},
    /* 60 */ {"{} requests", "{} 次请求"},
    /* 61 */ {"Poor connection", "连接较差"},
    /* 62 */ {"no sound", "无声音"},
    /* 63 */ {"Advanced", "高级"},
    /* 64 */ {DIRECT_LINKS_EN.view(), DIRECT_LINKS_ZH.view()},
    /* 65 */ {"They show here while sharing.", "共享时会显示在这里。"},
    /* 66 */ {"Tailscale", "Tailscale"},
    /* 67 */ {"Public address (needs a forwarded port)", "公网地址（需要端口转发）"},
    /* 68 */ {"General", "常规"},
    /* 69 */ {"Changes apply the next time sharing starts.", "更改将在下次开始共享时生效。"},
    /* 70 */ {"Saved.", "已保存。"},
    /* 71 */ {"Could not save: {}", "无法保存：{}"},
    /* 72 */ {"Watch a share", "观看共享"},
    /* 73 */ {"Paste the invite link, or the host's address and the invite code.", "粘贴邀请链接，或者主机的地址和邀请码。"},
    /* 74 */ {"Invite link or address", "邀请链接或地址"},
    /* 75 */ {"Invite code", "邀请码"},
    /* 76 */ {"Bitrate cap, Mbps (0 for none)", "码率上限，Mbps（0 表示不限）"},
    /* 77 */ {"Connect", "连接"},
    /* 78 */ {"That is not an invite link or an address with a port.", "这不是邀请链接，也不是带端口的地址。"},
    /* 79 */ {"The invite code is 32 letters and digits.", "邀请码由 32 个字母和数字组成。"},
    /* 80 */ {"The bitrate cap is a whole number of Mbps.", "码率上限必须是整数 Mbps。"},
    /* 81 */ {"Connecting to {}…", "正在连接 {}…"},
    /* 82 */ {"Finding the host…", "正在查找主机…"},
    /* 83 */ {"Try again", "重试"},
    /* 84 */ {"Change the link", "更换链接"},
    /* 85 */ {"Leave", "离开"},
    /* 86 */ {"This invite link has expired", "此邀请链接已过期"},
    /* 87 */ {"Each time the host starts sharing there is a new link. Ask for the new one.", "主机每次开始共享都会有一个新链接。请向主机索取新链接。"},
    /* 88 */ {"The versions do not match", "版本不一致"},
    /* 89 */ {"This app is {} (protocol {}); the host runs {} (protocol {}). Get the host's version from its page: {}", "本机是 {}（协议 {}），主机是 {}（协议 {}）。请从主机的页面下载同一版本：{}"},
    /* 90 */ {"The host is full", "主机已满"},
    /* 91 */ {"Trying again every few seconds.", "每隔几秒重试一次。"},
    /* 92 */ {"This computer cannot play the stream", "这台电脑无法播放此视频流"},
    /* 93 */ {"Its GPU cannot decode HEVC.", "它的显卡无法解码 HEVC。"},
    /* 94 */ {"Its GPU cannot decode the stream's chroma format.", "它的显卡无法解码此视频流的色度格式。"},
    /* 95 */ {"Its GPU cannot decode the stream's bit depth.", "它的显卡无法解码此视频流的位深。"},
    /* 96 */ {"The host's screen is larger than its GPU decodes.", "主机的屏幕超出了它的显卡能解码的大小。"},
    /* 97 */ {"The host does not answer", "主机没有应答"},
    /* 98 */ {"Check that Tailscale runs on both computers and shows the other as direct, that the host is sharing, and that no firewall rule on the host blocks glintway.", "请检查两台电脑上都在运行 Tailscale 并且显示对方为直连、主机正在共享，以及主机上没有防火墙规则阻止 glintway。"},
    /* 99 */ {"Large packets do not get through", "大数据包无法通过"},
    /* 100 */ {"The host hears small packets but not 1200-byte ones: something on the path, such as a VPN or a router, drops them. Check the path's MTU.", "主机能收到小数据包，但收不到 1200 字节的数据包：路径上的某个环节（例如 VPN 或路由器）丢弃了它们。请检查路径的 MTU。"},
    /* 101 */ {"The host stopped responding", "主机停止响应"},
    /* 102 */ {"Nothing came from the host for 15 seconds.", "15 秒内没有收到主机的任何数据。"},
    /* 103 */ {"The host stopped sharing", "主机已停止共享"},
    /* 104 */ {"Could not get through to the host", "无法连通主机"},
    /* 105 */ {"Neither network let the other side in. Try again with either side on another network, such as a phone hotspot. If that does not help, ask the host for a direct link from the Advanced part of the settings; it needs a forwarded port or Tailscale.", "双方的网络都没有让对方连入。请让任意一方换一个网络（例如手机热点）后重试。如果仍然不行，请向主机索取设置中“高级”部分的直连链接；它需要端口转发或 Tailscale。"},
    /* 106 */ {"This link is not being shared", "此链接当前没有在共享"},
    /* 107 */ {"The host stopped sharing, or the link is from an earlier share. Ask for the current one.", "主机已停止共享，或者此链接来自之前的一次共享。请索取当前的链接。"},
    /* 108 */ {UNREACHABLE_EN.view(), UNREACHABLE_ZH.view()},
    /* 109 */ {"Check this computer's internet connection, and any proxy or firewall that might block it.", "请检查这台电脑的网络连接，以及可能阻止它的代理或防火墙。"},
    /* 110 */ {"This computer cannot show the stream", "这台电脑无法显示此视频流"},
    /* 111 */ {"It needs an NVIDIA GPU that decodes HEVC, with this monitor connected to it.", "它需要一块能解码 HEVC 的 NVIDIA 显卡，并且此显示器要连接在这块显卡上。"},
    /* 112 */ {"Something went wrong", "出错了"},
    /* 113 */ {"Details: {}", "详情：{}"},
    /* 114 */ {"Mute", "静音"},
    /* 115 */ {"Unmute", "取消静音"},
    /* 116 */ {"Volume {}%", "音量 {}%"},
    /* 117 */ {"Statistics (Ctrl+Shift+S)", "统计信息（Ctrl+Shift+S）"},
    /* 118 */ {"Full screen (F11)", "全屏（F11）"},
    /* 119 */ {"Exit full screen (F11 or Esc)", "退出全屏（F11 或 Esc）"},
    /* 120 */ {"Picture {}×{}", "画面 {}×{}"},
    /* 121 */ {"{} fps received, {} shown", "接收 {} 帧/秒，显示 {} 帧/秒"},
    /* 122 */ {"{} Mbps received, host {} Mbps", "接收 {} Mbps，主机 {} Mbps"},
    /* 123 */ {"Loss {}, protection {}%", "丢包 {}，保护 {}%"},
    /* 124 */ {"Round trip {} ms", "往返 {} 毫秒"},
    /* 125 */ {"Decode {} ms, p99 {} ms", "解码 {} 毫秒，p99 {} 毫秒"},
    /* 126 */ {"Reassembly {} ms", "重组 {} 毫秒"},
    /* 127 */ {"Shown by {}", "显示方式：{}"},
    /* 128 */ {"independent flip", "独立翻转"},
    /* 129 */ {"DWM composition", "DWM 合成"},
    /* 130 */ {"a hardware overlay", "硬件叠加层"},
    /* 131 */ {"unknown", "未知"},
    /* 132 */ {"First time? Open {}", "第一次使用？请打开 {}"},
    /* 133 */ {"You are invited to watch a screen", "你受邀观看一个屏幕"},
    /* 134 */ {"First time here? Download the viewer and run it once.", "第一次来？请下载观看程序并运行一次。"},
    /* 135 */ {"Download glintway.exe", "下载 glintway.exe"},
    /* 136 */ {"Windows may say it does not recognize the app: choose More info, then Run anyway.", "Windows 可能会提示无法识别此应用：请选择“更多信息”，然后选择“仍要运行”。"},
    /* 137 */ {"Then open the share:", "然后打开共享："},
    /* 138 */ {"Open the viewer", "打开观看程序"},
    /* 139 */ {"Now click the invite link you were sent again.", "现在请再次点击你收到的邀请链接。"},
    /* 140 */ {"Needs Windows 10 or 11, an NVIDIA GPU, and Tailscale on the host's network.", "需要 Windows 10 或 11、一块 NVIDIA 显卡，以及主机所在网络中的 Tailscale。"},
    /* 141 */ {"Needs Windows 10 or 11 and an NVIDIA GPU. Nothing else to install.", "需要 Windows 10 或 11 和一块 NVIDIA 显卡。无需安装其他任何东西。"},
    /* 142 */ {"In WeChat or QQ, first open this page in your browser, from the menu at the top right.", "在微信或 QQ 中，请先通过右上角的菜单在浏览器中打开此页面。"},
    /* 143 */ {"If nothing opens, start glintway yourself and paste this page's address into it.", "如果什么都没有打开，请自己启动 glintway，并把此页面的地址粘贴进去。"},
    /* 144 */ {"Recovering…", "正在恢复…"},
    /* 145 */ {"The host's screen is paused", "主机的屏幕已暂停"},
    /* 146 */ {"The host is not responding", "主机没有响应"},}};

}  // namespace

// Returns views into the constant table, so the pair never needs freeing and outlives any caller.
TextPair text_pair(TextId id) {
  const auto index = static_cast<std::size_t>(id);
  // Ids past the table never occur; an empty pair is safer than reading past it.
  if (index >= TEXTS.size()) return {};
  return TEXTS[index];
}

namespace {
// Per thread, so an EnglishOnly on one window's thread leaves other threads' tr() alone. It is a
// depth rather than a flag so that nested guards unwind correctly: English holds until the
// outermost guard with `on` true is gone.
thread_local int english_only_depth = 0;
}  // namespace

// With `on` false the guard neither raises nor lowers the depth, so a caller can pass a condition
// instead of branching around its construction.
EnglishOnly::EnglishOnly(bool on) : on_(on) {
  if (on_) ++english_only_depth;
}

EnglishOnly::~EnglishOnly() {
  if (on_) --english_only_depth;
}

// Example: with UI_LANGUAGE 1 and no live guard, tr(TextId::Saved) gives the Chinese side. Any
// other language value, or a guard alive on this thread, gives "Saved.".
std::string_view tr(TextId id) {
  const TextPair pair = text_pair(id);
  if (english_only_depth > 0) return pair.english;
  // Relaxed is enough: only the language value is read, and no other data is ordered with it.
  return UI_LANGUAGE.load(std::memory_order_relaxed) == 1 ? pair.chinese : pair.english;
}

// Example: "{}/{} watching" with {"2", "5"} gives "2/5 watching". With only {"2"} it gives "2/
// watching", and a third argument would be ignored.
std::string fill_placeholders(std::string_view text, std::span<const std::string> arguments) {
  std::string out;
  // The 16 extra bytes are only a starting allowance for the arguments; append grows the string
  // past it when needed.
  out.reserve(text.size() + 16);
  std::size_t next = 0;
  std::size_t pos = 0;
  while (true) {
    // The search runs over `text`, never over `out`, so an argument that holds "{}" is copied and
    // not expanded again.
    const std::size_t at = text.find("{}", pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    if (next < arguments.size()) out.append(arguments[next++]);
    // Skips both characters of the marker. With "{{}", the match is at 1, the first "{" is copied
    // as plain text and the argument follows it.
    pos = at + 2;
  }
  // The tail after the last marker, or the whole text when it has none.
  out.append(text.substr(pos));
  return out;
}

// Counts markers the same way fill_placeholders finds them, without overlap: "{}{}" gives 2 and
// "{{}}" gives 1, because the search resumes two bytes after each match.
std::size_t placeholder_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++count;
  return count;
}

}  // namespace glw
