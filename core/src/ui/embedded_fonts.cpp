/*
 * Builds the two font files into the program with GLW_EMBED_FILE and returns each one as a span of
 * its embedded bytes.
 */
#include "ui/embedded_fonts.hpp"

#include "base/embed_file.hpp"

GLW_EMBED_FILE(glw_dejavu_sans, GLW_DEJAVU_SANS_PATH);
GLW_EMBED_FILE(glw_dejavu_sans_mono, GLW_DEJAVU_SANS_MONO_PATH);

namespace glw {

std::span<const std::uint8_t> dejavu_sans() { return GLW_EMBEDDED_SPAN(glw_dejavu_sans); }
std::span<const std::uint8_t> dejavu_sans_mono() { return GLW_EMBEDDED_SPAN(glw_dejavu_sans_mono); }

}  // namespace glw
