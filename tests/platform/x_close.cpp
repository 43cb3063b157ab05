// Sends WM_DELETE_WINDOW to a window, what a window manager does for the
// close button (no window manager runs under Xvfb). Kept apart: Xlib's
// macros clash with GoogleTest's names.
#include <X11/Xlib.h>

bool send_wm_delete(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  const bool ok = XSendEvent(d, window, False, NoEventMask, &ev) != 0;
  XFlush(d);
  XCloseDisplay(d);
  return ok;
}
