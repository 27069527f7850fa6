#pragma once
// The Win32 message, key and notification numbers that the portable window code reads. The
// Windows backend checks them against <windows.h>; the Linux backend speaks them too, so both
// go through one translation.
#include <cstdint>

namespace glw::winmsg {

inline constexpr std::uint32_t Size = 0x0005;
inline constexpr std::uint32_t Activate = 0x0006;
inline constexpr std::uint32_t SetFocus = 0x0007;
inline constexpr std::uint32_t KillFocus = 0x0008;
inline constexpr std::uint32_t Close = 0x0010;
inline constexpr std::uint32_t EraseBkgnd = 0x0014;
inline constexpr std::uint32_t SetCursor = 0x0020;
inline constexpr std::uint32_t ContextMenu = 0x007B;
inline constexpr std::uint32_t NcCreate = 0x0081;
inline constexpr std::uint32_t KeyDown = 0x0100;
inline constexpr std::uint32_t KeyUp = 0x0101;
inline constexpr std::uint32_t Char = 0x0102;
inline constexpr std::uint32_t DeadChar = 0x0103;
inline constexpr std::uint32_t SysKeyDown = 0x0104;
inline constexpr std::uint32_t SysKeyUp = 0x0105;
inline constexpr std::uint32_t MouseMove = 0x0200;
inline constexpr std::uint32_t LButtonDown = 0x0201;
inline constexpr std::uint32_t LButtonUp = 0x0202;
inline constexpr std::uint32_t LButtonDblClk = 0x0203;
inline constexpr std::uint32_t RButtonDown = 0x0204;
inline constexpr std::uint32_t RButtonUp = 0x0205;
inline constexpr std::uint32_t RButtonDblClk = 0x0206;
inline constexpr std::uint32_t MButtonDown = 0x0207;
inline constexpr std::uint32_t MButtonUp = 0x0208;
inline constexpr std::uint32_t MouseWheel = 0x020A;
inline constexpr std::uint32_t XButtonDown = 0x020B;
inline constexpr std::uint32_t XButtonUp = 0x020C;
inline constexpr std::uint32_t MouseHWheel = 0x020E;
inline constexpr std::uint32_t MouseLeave = 0x02A3;
inline constexpr std::uint32_t DpiChanged = 0x02E0;
inline constexpr std::uint32_t App = 0x8000;

// Notify-icon callback codes (low word of lParam with version 4).
inline constexpr std::uint32_t NinSelect = 0x0400;
inline constexpr std::uint32_t NinKeySelect = 0x0401;

inline constexpr std::uint32_t WaInactive = 0;
inline constexpr std::uint32_t HtClient = 1;
inline constexpr std::uint32_t XButton1 = 1;
inline constexpr std::uint32_t XButton2 = 2;

}  // namespace glw::winmsg

namespace glw::vkey {

inline constexpr std::uint32_t Back = 0x08;
inline constexpr std::uint32_t Tab = 0x09;
inline constexpr std::uint32_t Return = 0x0D;
inline constexpr std::uint32_t Shift = 0x10;
inline constexpr std::uint32_t Control = 0x11;
inline constexpr std::uint32_t Menu = 0x12;
inline constexpr std::uint32_t Escape = 0x1B;
inline constexpr std::uint32_t Space = 0x20;
inline constexpr std::uint32_t Prior = 0x21;
inline constexpr std::uint32_t Next = 0x22;
inline constexpr std::uint32_t End = 0x23;
inline constexpr std::uint32_t Home = 0x24;
inline constexpr std::uint32_t Left = 0x25;
inline constexpr std::uint32_t Up = 0x26;
inline constexpr std::uint32_t Right = 0x27;
inline constexpr std::uint32_t Down = 0x28;
inline constexpr std::uint32_t Insert = 0x2D;
inline constexpr std::uint32_t Delete = 0x2E;
inline constexpr std::uint32_t Digit0 = 0x30;  // '0'..'9'
inline constexpr std::uint32_t LetterA = 0x41;  // 'A'..'Z'
inline constexpr std::uint32_t Numpad0 = 0x60;  // ..0x69
inline constexpr std::uint32_t F1 = 0x70;       // ..F12 = 0x7B
inline constexpr std::uint32_t F11 = 0x7A;
inline constexpr std::uint32_t Oem1 = 0xBA;
inline constexpr std::uint32_t OemPlus = 0xBB;
inline constexpr std::uint32_t OemComma = 0xBC;
inline constexpr std::uint32_t OemMinus = 0xBD;
inline constexpr std::uint32_t OemPeriod = 0xBE;
inline constexpr std::uint32_t Oem2 = 0xBF;
inline constexpr std::uint32_t Oem3 = 0xC0;
inline constexpr std::uint32_t Oem4 = 0xDB;
inline constexpr std::uint32_t Oem5 = 0xDC;
inline constexpr std::uint32_t Oem6 = 0xDD;
inline constexpr std::uint32_t Oem7 = 0xDE;

}  // namespace glw::vkey

namespace glw {

// A window's style or extended style from the pointer-sized value GetWindowLongPtrW returns:
// its low 32 bits. 64-bit Windows sign-extends a style with the top bit (WS_POPUP) set.
inline constexpr std::uint32_t window_style_bits(std::int64_t value) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFull);
}

}  // namespace glw
