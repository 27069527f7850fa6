// The one ImGui configuration of both builds (the library is compiled from Debian's source
// package with this file as IMGUI_USER_CONFIG).
#pragma once

// Meshes larger than 65,536 vertices draw whole: 32-bit indices on both painters.
#define ImDrawIdx unsigned int
// Characters past the basic plane (CJK extension B, emoji) stay one ImWchar.
#define IMGUI_USE_WCHAR32
// The program brings its own clipboard and IME handling; ImGui must not call Win32.
#define IMGUI_DISABLE_WIN32_FUNCTIONS
#define IMGUI_DISABLE_OBSOLETE_FUNCTIONS
// Textures are named by the painter's 64-bit identifiers, not pointers.
#define ImTextureID ImU64
