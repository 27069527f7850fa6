#pragma once
// Puts a file's bytes into the program at build time (the assembler's .incbin), without a
// generated source file. GLW_EMBED_FILE(name, "path") defines name_begin and name_end.
#include <cstddef>
#include <cstdint>
#include <span>

#if defined(_WIN32)
#define GLW_EMBED_SECTION ".section .rdata,\"dr\"\n"
#else
#define GLW_EMBED_SECTION ".section .rodata\n"
#endif

#define GLW_EMBED_FILE(name, path)                                                               \
  __asm__(GLW_EMBED_SECTION ".global " #name "_begin\n.balign 16\n" #name "_begin:\n.incbin \"" path \
          "\"\n.global " #name "_end\n" #name "_end:\n.byte 0\n.text\n");                        \
  extern "C" const std::uint8_t name##_begin[];                                                  \
  extern "C" const std::uint8_t name##_end[]

#define GLW_EMBEDDED_SPAN(name) \
  std::span<const std::uint8_t>(name##_begin, static_cast<std::size_t>(name##_end - name##_begin))
