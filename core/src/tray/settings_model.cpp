/*
 * Builds the data the settings window shows, apart from drawing. It makes preset lists that always
 * contain the current value, localised texts for each choice, monitor rows sized from output
 * rectangles, direct-link labels chosen by address range, and cleaned-up exclude text and names.
 * Texts come from tr and tr_fmt at call time, so they follow whichever language is current when
 * drawn.
 */
#include "tray/settings_model.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "texts/texts.hpp"

namespace glw {
namespace {

// Appends the current value only when it is not already a preset, then sorts. A cap of 75 gives
// 30, 60, 75, 90, 120, 144, 240, and no value appears twice.
template <class T>
std::vector<T> with_current(std::vector<T> values, T current) {
  if (std::find(values.begin(), values.end(), current) == values.end()) values.push_back(current);
  std::sort(values.begin(), values.end());
  return values;
}

}  // namespace

std::vector<std::uint32_t> fps_choices(std::uint32_t current) { return with_current<std::uint32_t>({30, 60, 90, 120, 144, 240}, current); }

std::vector<std::uint8_t> fec_choices(std::uint8_t current) { return with_current<std::uint8_t>({0, 5, 10, 20, 30, 50}, current); }

std::vector<std::optional<std::uint32_t>> bitrate_choices(std::optional<std::uint32_t> current) {
  // std::optional orders none first.
  return with_current<std::optional<std::uint32_t>>({std::nullopt, 10000, 15000, 25000, 40000, 60000, 100000}, current);
}

std::string fps_text(std::uint32_t fps) { return tr_fmt(TextId::Fps, fps); }

std::string fec_text(std::uint8_t percent) {
  // Zero reads as the off text rather than a percentage.
  return percent == 0 ? std::string(tr(TextId::Off)) : tr_fmt(TextId::PercentExtra, unsigned{percent});
}

std::string bitrate_choice_text(std::optional<std::uint32_t> kbps) {
  // Whole Mbps, truncated: 15000 shows 15, and 2500 would show 2.
  return kbps ? tr_fmt(TextId::Mbps, *kbps / 1000) : std::string(tr(TextId::AutomaticBitrate));
}

std::vector<MonitorRow> monitor_rows(const std::vector<OutputInfo>& outputs,
                                     const std::function<bool(const OutputInfo&)>& can_capture) {
  std::vector<MonitorRow> rows;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const OutputInfo& o = outputs[i];
    // Worked out in 64 bits so extreme edges cannot overflow, then clamped, so a negative width or
    // height becomes 0.
    const std::int64_t w = std::int64_t{o.rect.right} - o.rect.left;
    const std::int64_t h = std::int64_t{o.rect.bottom} - o.rect.top;
    MonitorRow row;
    row.width = static_cast<std::uint32_t>(std::clamp<std::int64_t>(w, 0, UINT32_MAX));
    row.height = static_cast<std::uint32_t>(std::clamp<std::int64_t>(h, 0, UINT32_MAX));
    row.adapter = o.adapter_description;
    row.can_capture = can_capture(o);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string monitor_closed_label(const std::vector<MonitorRow>& rows, std::size_t index) {
  // Numbers are shown one-based: index 0 is "Monitor 1".
  const std::string number = tr_fmt(TextId::MonitorNumber, static_cast<std::uint64_t>(index) + 1);
  if (index >= rows.size()) return number;
  return fmt::format("{} · {}×{}", number, rows[index].width, rows[index].height);
}

std::string monitor_item_label(const std::vector<MonitorRow>& rows, std::size_t index) {
  const std::string short_label = monitor_closed_label(rows, index);
  if (index >= rows.size()) return short_label;
  return fmt::format("{} · {}", short_label, rows[index].adapter);
}

bool is_tailscale_address(const IpAddr& ip) {
  const auto& o = ip.octets;
  // IPv4 needs first octet 100 and the top two bits of the second octet equal to 01, that is
  // 100.64 to 100.127; IPv6 needs the first six bytes to equal the /48 prefix.
  if (ip.is_v4()) return o[0] == 100 && (o[1] & 0xC0) == 64;
  return o[0] == 0xFD && o[1] == 0x7A && o[2] == 0x11 && o[3] == 0x5C && o[4] == 0xA1 && o[5] == 0xE0;
}

std::string direct_link_label(const IpAddr& ip) {
  return std::string(tr(is_tailscale_address(ip) ? TextId::Tailscale : TextId::PublicAddress));
}

std::optional<std::string> exclude_setting(std::string_view text) {
  std::string kept;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Drops bytes below 0x20 and DEL; bytes 0x80 and above are kept, so multi-byte UTF-8 passes
    // through.
    if (b >= 0x20 && b != 0x7F) kept.push_back(c);
  }
  // Trimming after filtering also removes white space that was next to the dropped control bytes.
  const std::string_view trimmed = trim_unicode_space(kept);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string displayable_name(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(name[k]); };
  while (i < name.size()) {
    const unsigned char b = byte(i);
    std::size_t len = 0;
    std::uint32_t cp = 0, min = 0;
    // The lead byte gives the sequence length, its payload bits and the smallest code point that
    // length may encode; a stray continuation byte or a byte of 0xF8 and up leaves len at 0.
    if (b < 0x80) len = 1, cp = b;
    else if ((b & 0xE0) == 0xC0) len = 2, cp = b & 0x1F, min = 0x80;
    else if ((b & 0xF0) == 0xE0) len = 3, cp = b & 0x0F, min = 0x800;
    else if ((b & 0xF8) == 0xF0) len = 4, cp = b & 0x07, min = 0x10000;
    // Bad when the sequence runs past the end of the string, or when a following byte is not a
    // continuation byte.
    bool ok = len != 0 && i + len <= name.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 minimum), values past U+10FFFF
    // and surrogates.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out += "\xEF\xBF\xBD";
      // One replacement per maximal bad start: skip the lead byte and stray continuations.
      ++i;
      while (i < name.size() && (byte(i) & 0xC0) == 0x80) ++i;
      continue;
    }
    // C0 and C1 controls are dropped silently rather than replaced; valid characters are copied as
    // their original bytes.
    const bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
    if (!control) out.append(name.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace glw
