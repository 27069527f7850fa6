// A stand-in system tray host for the tests: it takes the tray selection of the display that
// DISPLAY names, announces itself with MANAGER, and docks the icons that ask by XEmbed into a
// strip at the screen's top-left. With --save-set it adds each docked icon to its save-set, as
// real hosts do; without, an icon dies with the host. SIGKILL ends it as a crashing panel ends;
// SIGTERM as a tidy one quits: it lets go of its icons (back to the root window), then exits.
//   stand_in_tray [--save-set]
// Reports on standard error, one line each: "manager 0x<strip>" once it owns the selection and
// has announced it, "docked 0x<icon>" after each dock.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr long REQUEST_DOCK = 0;
constexpr long XEMBED_EMBEDDED_NOTIFY = 0;
constexpr int STRIP_W = 200, STRIP_H = 40, ICON_SIZE = 32;

// An icon may go between its request and the dock: report the error and go on.
int report_error(Display*, XErrorEvent* e) {
  std::fprintf(stderr, "X error %d on request %d\n", e->error_code, e->request_code);
  return 0;
}

int quit_write = -1;
void on_term(int) { (void)!write(quit_write, "q", 1); }

}  // namespace

int main(int argc, char** argv) {
  const bool save_set = argc > 1 && std::strcmp(argv[1], "--save-set") == 0;
  int quit[2] = {-1, -1};
  if (pipe(quit) != 0) return 1;
  quit_write = quit[1];
  signal(SIGTERM, on_term);
  XSetErrorHandler(report_error);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  const Atom selection = XInternAtom(d, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
  const Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
  const Atom manager = XInternAtom(d, "MANAGER", False);
  const Atom xembed = XInternAtom(d, "_XEMBED", False);

  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0x5A6B7C;  // a colour of its own, to tell the strip on a screenshot
  attributes.event_mask = SubstructureNotifyMask;
  const Window strip = XCreateWindow(d, root, 0, 0, STRIP_W, STRIP_H, 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWBackPixel | CWEventMask, &attributes);
  XMapWindow(d, strip);
  XSetSelectionOwner(d, selection, strip, CurrentTime);
  if (XGetSelectionOwner(d, selection) != strip) {
    std::fprintf(stderr, "another tray host owns the selection\n");
    return 1;
  }
  XEvent announce{};
  announce.xclient.type = ClientMessage;
  announce.xclient.window = root;
  announce.xclient.message_type = manager;
  announce.xclient.format = 32;
  announce.xclient.data.l[0] = CurrentTime;
  announce.xclient.data.l[1] = static_cast<long>(selection);
  announce.xclient.data.l[2] = static_cast<long>(strip);
  XSendEvent(d, root, False, StructureNotifyMask, &announce);
  XSync(d, False);
  std::fprintf(stderr, "manager 0x%lx\n", strip);

  std::vector<Window> docked;
  while (true) {
    if (XPending(d) == 0) {
      pollfd waits[2] = {{ConnectionNumber(d), POLLIN, 0}, {quit[0], POLLIN, 0}};
      if (poll(waits, 2, -1) < 0 && errno != EINTR) return 1;
      if (waits[1].revents != 0) break;
      if (XPending(d) == 0) continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != ClientMessage || e.xclient.message_type != opcode || e.xclient.data.l[1] != REQUEST_DOCK) continue;
    const auto icon = static_cast<Window>(e.xclient.data.l[2]);
    if (save_set) XAddToSaveSet(d, icon);
    XReparentWindow(d, icon, strip, 4 + static_cast<int>(docked.size()) * (ICON_SIZE + 4), (STRIP_H - ICON_SIZE) / 2);
    XMapWindow(d, icon);
    XEvent notify{};
    notify.xclient.type = ClientMessage;
    notify.xclient.window = icon;
    notify.xclient.message_type = xembed;
    notify.xclient.format = 32;
    notify.xclient.data.l[0] = CurrentTime;
    notify.xclient.data.l[1] = XEMBED_EMBEDDED_NOTIFY;
    notify.xclient.data.l[3] = static_cast<long>(strip);
    XSendEvent(d, icon, False, NoEventMask, &notify);
    XSync(d, False);
    docked.push_back(icon);
    std::fprintf(stderr, "docked 0x%lx\n", icon);
  }
  // A tidy end: the icons go back to the root window, unmapped, before the host goes.
  for (const Window icon : docked) {
    XUnmapWindow(d, icon);
    XReparentWindow(d, icon, root, 0, 0);
  }
  XSync(d, False);
  return 0;
}
