/*
 * Installs the process-wide Xlib handlers: a protocol error is logged with request and error names
 * looked up in two tables and the program goes on, while the loss of the server logs once and ends
 * the process through a registered end function, else through standard error and _Exit(1). The end
 * function is stored atomically by install_display_lost_end and read only inside the loss handler;
 * a second thread reaching the loss parks for ever, so only one thread ends the process.
 * Installation happens once however often it is called.
 */
#include "platform/linux/x_errors.hpp"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.hpp"
#include "base/log_limit.hpp"
#include "platform/clock.hpp"
#include "platform/fatal.hpp"

namespace glw {
namespace {

// Names as Xlib's own reports give them, from the protocol's numbers.
#define R(name) std::pair<int, std::string_view>{X_##name, "X_" #name}
// Core protocol request codes paired with their Xlib names; lookups scan the whole table, so the
// order of entries does not matter.
constexpr std::pair<int, std::string_view> REQUESTS[] = {
    R(CreateWindow), R(ChangeWindowAttributes), R(GetWindowAttributes), R(DestroyWindow), R(DestroySubwindows),
    R(ChangeSaveSet), R(ReparentWindow), R(MapWindow), R(MapSubwindows), R(UnmapWindow), R(UnmapSubwindows),
    R(ConfigureWindow), R(CirculateWindow), R(GetGeometry), R(QueryTree), R(InternAtom), R(GetAtomName),
    R(ChangeProperty), R(DeleteProperty), R(GetProperty), R(ListProperties), R(SetSelectionOwner),
    R(GetSelectionOwner), R(ConvertSelection), R(SendEvent), R(GrabPointer), R(UngrabPointer), R(GrabButton),
    R(UngrabButton), R(ChangeActivePointerGrab), R(GrabKeyboard), R(UngrabKeyboard), R(GrabKey), R(UngrabKey),
    R(AllowEvents), R(GrabServer), R(UngrabServer), R(QueryPointer), R(GetMotionEvents), R(TranslateCoords),
    R(WarpPointer), R(SetInputFocus), R(GetInputFocus), R(QueryKeymap), R(OpenFont), R(CloseFont), R(QueryFont),
    R(QueryTextExtents), R(ListFonts), R(ListFontsWithInfo), R(SetFontPath), R(GetFontPath), R(CreatePixmap),
    R(FreePixmap), R(CreateGC), R(ChangeGC), R(CopyGC), R(SetDashes), R(SetClipRectangles), R(FreeGC),
    R(ClearArea), R(CopyArea), R(CopyPlane), R(PolyPoint), R(PolyLine), R(PolySegment), R(PolyRectangle),
    R(PolyArc), R(FillPoly), R(PolyFillRectangle), R(PolyFillArc), R(PutImage), R(GetImage), R(PolyText8),
    R(PolyText16), R(ImageText8), R(ImageText16), R(CreateColormap), R(FreeColormap), R(CopyColormapAndFree),
    R(InstallColormap), R(UninstallColormap), R(ListInstalledColormaps), R(AllocColor), R(AllocNamedColor),
    R(AllocColorCells), R(AllocColorPlanes), R(FreeColors), R(StoreColors), R(StoreNamedColor), R(QueryColors),
    R(LookupColor), R(CreateCursor), R(CreateGlyphCursor), R(FreeCursor), R(RecolorCursor), R(QueryBestSize),
    R(QueryExtension), R(ListExtensions), R(ChangeKeyboardMapping), R(GetKeyboardMapping),
    R(ChangeKeyboardControl), R(GetKeyboardControl), R(Bell), R(ChangePointerControl), R(GetPointerControl),
    R(SetScreenSaver), R(GetScreenSaver), R(ChangeHosts), R(ListHosts), R(SetAccessControl), R(SetCloseDownMode),
    R(KillClient), R(RotateProperties), R(ForceScreenSaver), R(SetPointerMapping), R(GetPointerMapping),
    R(SetModifierMapping), R(GetModifierMapping), R(NoOperation),
};
#undef R
#define E(name) std::pair<int, std::string_view>{name, #name}
// Core protocol error codes and names; any other code, such as an extension's error, falls back to
// the numbered text built in name_of.
constexpr std::pair<int, std::string_view> ERRORS[] = {
    E(BadRequest), E(BadValue),  E(BadWindow), E(BadPixmap),   E(BadAtom), E(BadCursor),
    E(BadFont),    E(BadMatch),  E(BadDrawable), E(BadAccess), E(BadAlloc), E(BadColor),
    E(BadGC),      E(BadIDChoice), E(BadName),   E(BadLength), E(BadImplementation),
};
#undef E

template <std::size_t N>
std::string name_of(const std::pair<int, std::string_view> (&table)[N], int code, std::string_view unknown) {
  // A linear search over the table; a code not in it reads as `unknown` and the number, e.g.
  // "error 200" for ERRORS.
  const auto* it = std::find_if(std::begin(table), std::end(table), [&](const auto& p) { return p.first == code; });
  if (it != std::end(table)) return std::string(it->second);
  return fmt::format("{} {}", unknown, code);
}

// Null until install_display_lost_end sets it; atomic because the loss handler may run on
// whichever thread was using Xlib.
std::atomic<void (*)()> DISPLAY_LOST_END{nullptr};
// Set by the first thread that finds the loss; every later one sees true.
std::atomic<bool> DISPLAY_LOST{false};

// Runs inside Xlib, which holds the display: nothing here may call Xlib again.
int on_protocol_error(Display*, XErrorEvent* e) {
  // An extension's requests are told apart by their minor code.
  const std::string request = e->request_code < 128 ? name_of(REQUESTS, e->request_code, "request")
                                                     : fmt::format("extension request {}.{}", e->request_code, e->minor_code);
  // Rate-limited with the current time, so a burst of errors about windows already gone does not
  // flood the log; the handler then returns and the program carries on.
  GLW_LOG_LIMITED(LogLevel::Warn, 5, now_us(), "X error {} from {} about 0x{:x}; going on",
                  name_of(ERRORS, e->error_code, "error"), request, e->resourceid);
  return 0;
}

// The connection is gone for good, and Xlib exits when this returns: end here, once. Another
// thread that finds the loss too waits for that end.
int on_connection_lost(Display* display) {
  // exchange hands back the old value, so only the first caller goes on; later ones loop on pause,
  // which returns after each signal, until the first one ends the process.
  if (DISPLAY_LOST.exchange(true)) {
    for (;;) pause();
  }
  const char* name = DisplayString(display);  // a field of the Display, no call
  const std::string line = fmt::format("the X server of display {} went away; ending", name != nullptr ? name : "?");
  GLW_ERROR("{}", line);
  // Should the registered end return, the code still falls through to standard error and _Exit.
  if (auto* end = DISPLAY_LOST_END.load()) end();
  // Nobody set the program's end (a test program): the line goes to standard error.
  std::fprintf(stderr, "%s\n", line.c_str());
  // _Exit runs no atexit handlers or static destructors; returning instead would let Xlib exit on
  // its own.
  std::_Exit(1);
}

}  // namespace

void install_x_error_handlers() {
  static std::once_flag once;
  // call_once keeps a second call from installing again; the previous handlers XSetErrorHandler
  // and XSetIOErrorHandler return are not kept.
  std::call_once(once, [] {
    XSetErrorHandler(on_protocol_error);
    XSetIOErrorHandler(on_connection_lost);
  });
}

// May be called before or after install_x_error_handlers; the loss handler reads whatever value is
// stored when the loss happens.
void install_display_lost_end(void (*end)()) { DISPLAY_LOST_END.store(end); }

}  // namespace glw
