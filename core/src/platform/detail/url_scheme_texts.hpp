#pragma once
// The texts of the glw:// registration that the backends write: the registry values on
// Windows, the XDG desktop entry and mimeapps.list on Linux. The open command puts "--"
// before the link so that nothing inside a link can ever be read as an option.
#include <string>
#include <string_view>

namespace glw {

inline constexpr std::string_view SCHEME_KEY = "Software\\Classes\\glw";
inline constexpr std::string_view SCHEME_ICON_KEY = "Software\\Classes\\glw\\DefaultIcon";
inline constexpr std::string_view SCHEME_COMMAND_KEY = "Software\\Classes\\glw\\shell\\open\\command";
inline constexpr std::string_view SCHEME_DESCRIPTION = "URL:glintway";

// Registry texts: "\"<exe>\" -- \"%1\"" and "\"<exe>\",0".
std::string scheme_open_command(std::string_view exe);
std::string scheme_icon_text(std::string_view exe);

// XDG: the desktop entry that opens glw:// links, and mimeapps.list naming it.
inline constexpr std::string_view SCHEME_DESKTOP_FILE = "glintway.desktop";
inline constexpr std::string_view SCHEME_MIME_KEY = "x-scheme-handler/glw";
// One argument of an Exec line, quoted and escaped for the desktop entry format.
std::string desktop_exec_quote(std::string_view arg);
std::string scheme_desktop_entry(std::string_view exe);
// `existing` with x-scheme-handler/glw set under [Default Applications]; everything else
// is kept as it was.
std::string mimeapps_with_scheme(std::string_view existing);

}  // namespace glw
