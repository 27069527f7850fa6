#include "platform/detail/url_scheme_texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace glw {

// For exe C:\g.exe this gives "C:\g.exe" -- "%1".
std::string scheme_open_command(std::string_view exe) { return fmt::format("\"{}\" -- \"%1\"", exe); }

std::string scheme_icon_text(std::string_view exe) { return fmt::format("\"{}\",0", exe); }

// Trace for a"b%: the first pass gives "a\"b%%" and the second pass doubles the backslash, giving
// "a\\"b%%".
std::string desktop_exec_quote(std::string_view arg) {
  // Quoting rules of the Exec key first (backslash before " ` $ \, "%%" for %), then the
  // escapes of every string value (\\ \n \t \r) on top.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string scheme_desktop_entry(std::string_view exe) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=glintway\n"
      "Comment=Opens glw:// share links\n"
      "Exec={} -- %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType={};\n",
      desktop_exec_quote(exe), SCHEME_MIME_KEY);
}

namespace {

// Trailing \r is also dropped, so CRLF lines compare the same as LF lines.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Both sides of '=' are trimmed, so "x-scheme-handler/glw = other" is found as the key.
bool is_scheme_key_line(std::string_view line) {
  const std::string_view s = trim_blanks(line);
  const auto eq = s.find('=');
  return eq != std::string_view::npos && trim_blanks(s.substr(0, eq)) == SCHEME_MIME_KEY;
}

}  // namespace

std::string mimeapps_with_scheme(std::string_view existing) {
  const std::string entry = fmt::format("{}={}", SCHEME_MIME_KEY, SCHEME_DESKTOP_FILE);
  std::vector<std::string> lines;
  // Splitting on '\n' adds no empty line after a final newline, and empty input gives no lines.
  for (std::size_t start = 0; start < existing.size();) {
    const std::size_t end = std::min(existing.find('\n', start), existing.size());
    lines.emplace_back(existing.substr(start, end - start));
    start = end + 1;
  }
  std::optional<std::size_t> section;
  std::size_t insert_at = lines.size();
  // insert_at follows the last non-empty line of the section, so a new entry goes before any blank
  // lines that separate it from the next section.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view s = trim_blanks(lines[i]);
    if (s.starts_with('[')) {
      if (section) break;  // our section ended without the key
      if (s == "[Default Applications]") section = insert_at = i + 1;
      continue;
    }
    if (!section) continue;
    if (is_scheme_key_line(lines[i])) {
      // When the entry is already set, the input is returned as it was, byte for byte.
      if (trim_blanks(lines[i]) == entry) return std::string(existing);
      lines[i] = entry;
      // Set past the end so the insert below is skipped after the in-place replacement.
      insert_at = lines.size() + 1;
      break;
    }
    if (!s.empty()) insert_at = i + 1;
  }
  // With no section, trailing blank lines are dropped, one blank line separates old content from
  // the new section, and empty input gets only the header and entry.
  if (!section) {
    while (!lines.empty() && trim_blanks(lines.back()).empty()) lines.pop_back();
    if (!lines.empty()) lines.emplace_back();
    lines.emplace_back("[Default Applications]");
    lines.push_back(entry);
  } else if (insert_at <= lines.size()) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), entry);
  }
  std::string out;
  // Every line, including the last, is written with a trailing newline.
  for (const auto& line : lines) out += line + "\n";
  return out;
}

}  // namespace glw
