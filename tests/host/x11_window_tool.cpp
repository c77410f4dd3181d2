// Test helper: minimises, hides, shows or focuses the top-level windows of a process on an X
// display that has no window manager (Xvfb), doing what a window manager would do: unmap the
// window and set its WM_STATE, give it the input focus, or ask it to close as its close button
// would (printing each window's title first); "min-size" prints the smallest size the window
// asks a window manager for ("WIDTHxHEIGHT").
// Usage: moravel-test-xwindow PID minimize|hide|show|close|focus|min-size
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool windowPid(Display* d, Window w, Atom pidAtom, unsigned long& pid) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success ||
      data == nullptr) {
    return false;
  }
  const bool ok = count == 1 && format == 32;
  if (ok) pid = *reinterpret_cast<unsigned long*>(data);
  XFree(data);
  return ok;
}

void setWmState(Display* d, Window w, long state) {
  const Atom wmState = XInternAtom(d, "WM_STATE", False);
  long value[2] = {state, None};
  XChangeProperty(d, w, wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(value), 2);
}

void requestClose(Display* d, Window w) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    std::printf("%s\n", name);
    XFree(name);
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &event);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PID minimize|hide|show|close|focus|min-size\n", argv[0]);
    return 2;
  }
  const unsigned long wanted = std::strtoul(argv[1], nullptr, 10);
  const std::string action = argv[2];
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
  std::vector<Window> mine;
  for (unsigned int i = 0; i < count; ++i) {
    unsigned long pid = 0;
    XWindowAttributes attrs;
    if (!windowPid(d, children[i], pidAtom, pid) || pid != wanted) continue;
    if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.c_class != InputOutput) continue;
    if (action == "show" || attrs.map_state == IsViewable) mine.push_back(children[i]);
  }
  if (children) XFree(children);
  if (mine.empty()) {
    std::fprintf(stderr, "no window of process %lu\n", wanted);
    return 1;
  }
  for (Window w : mine) {
    if (action == "minimize") {
      setWmState(d, w, IconicState);
      XUnmapWindow(d, w);
    } else if (action == "hide") {
      XUnmapWindow(d, w);
      setWmState(d, w, WithdrawnState);
    } else if (action == "show") {
      XMapWindow(d, w);
      setWmState(d, w, NormalState);
    } else if (action == "close") {
      requestClose(d, w);
    } else if (action == "focus") {
      XRaiseWindow(d, w);
      XSetInputFocus(d, w, RevertToParent, CurrentTime);
    } else if (action == "min-size") {
      XSizeHints hints{};
      long supplied = 0;
      if (!XGetWMNormalHints(d, w, &hints, &supplied) || !(hints.flags & PMinSize)) {
        std::fprintf(stderr, "no minimum size\n");
        return 1;
      }
      std::printf("%dx%d\n", hints.min_width, hints.min_height);
      XCloseDisplay(d);
      return 0;
    } else {
      std::fprintf(stderr, "unknown action %s\n", action.c_str());
      return 2;
    }
  }
  XSync(d, False);
  XCloseDisplay(d);
  std::printf("%zu\n", mine.size());
  return 0;
}
