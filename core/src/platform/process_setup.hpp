#pragma once
// Process-wide settings made once at start-up.

namespace glw {

// Per-monitor DPI awareness v2 (the manifest asks for the same); failure is ignored.
void enable_per_monitor_dpi_awareness();

// The standard streams as the program needs them before it opens anything. Linux: each of
// descriptors 0, 1 and 2 that was closed is opened on /dev/null, so no file or pipe of the
// program's own is ever taken for one; neither a console reader that goes away (SIGPIPE) nor a
// write past the file-size limit (SIGXFSZ: the write fails with EFBIG) ends the process, on any
// thread; new threads get an 8 MiB stack whatever the user's stack limit. Windows: a standard handle that is not a valid handle is cleared,
// so no handle the program opens later can be taken for it. Runs before any static initialiser
// of the program on Linux; calling it again does nothing more.
void prepare_standard_streams();

// True when the user's display language is Chinese: the primary language of
// GetUserDefaultUILanguage on Windows; LC_ALL, LC_MESSAGES or LANG (the first one set)
// beginning with "zh" on Linux.
bool system_language_is_chinese();

}  // namespace glw
