/*
 * Each call opens its own connection to the display named by DISPLAY, after installing a handler
 * that ignores X errors, so a window vanishing mid-query does not end the test. move_pointer_to
 * warps the pointer relative to the root window. close_windows_of lists the root's direct
 * children, keeps those whose _NET_WM_PID matches, and sends each a WM_PROTOCOLS client message
 * carrying WM_DELETE_WINDOW. Both sync before the connection closes, so the server has handled
 * their requests on return.
 */
#include "e2e/x_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace glw::test {
namespace {

using DisplayPtr = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// A window may go between listing it and asking about it: its errors are no reason to end the
// test (Xlib's own handler would exit).
int ignore_errors(Display*, XErrorEvent*) { return 0; }

DisplayPtr open_display() {
  // The handler is process-wide and set before opening, so it also covers the property reads in
  // pid_of.
  XSetErrorHandler(&ignore_errors);
  return DisplayPtr(XOpenDisplay(nullptr), &XCloseDisplay);
}

// The window's _NET_WM_PID, or -1.
long pid_of(Display* display, Window window) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  // Only a single 32-bit CARDINAL counts; a missing property or any other format or count leaves
  // -1.
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left, &data) ==
          Success &&
      data != nullptr && format == 32 && count == 1) {
    // Xlib hands 32-bit property data back as an array of long, hence the long read.
    pid = *reinterpret_cast<const long*>(data);
  }
  // Freed even when the checks fail, since Xlib may still have allocated data.
  if (data != nullptr) XFree(data);
  return pid;
}

}  // namespace

bool move_pointer_to(int x, int y) {
  const DisplayPtr display = open_display();
  if (!display) return false;
  XWarpPointer(display.get(), 0L, DefaultRootWindow(display.get()), 0, 0, 0, 0, x, y);
  XSync(display.get(), False);
  return true;
}

int close_windows_of(pid_t pid) {
  const DisplayPtr display = open_display();
  if (!display) return 0;
  Display* d = display.get();
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Only the root's direct children are checked; nested windows are never asked.
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0) return 0;
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  int asked = 0;
  for (unsigned int i = 0; i < count; ++i) {
    if (pid_of(d, children[i]) != pid) continue;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = children[i];
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(delete_window);
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, X delivers the event to the client that created the window; only
    // sends that Xlib accepts are counted.
    if (XSendEvent(d, children[i], False, NoEventMask, &event) != 0) ++asked;
  }
  if (children != nullptr) XFree(children);
  XSync(d, False);
  return asked;
}

}  // namespace glw::test
