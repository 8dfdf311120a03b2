// Another X client for the hotkey tests: grabs Ctrl+Alt+KEY on the root window.
//   x_key_grabber hold KEYSYM READY_FILE   grab, write READY_FILE, then wait to be killed
//   x_key_grabber try KEYSYM               exit 0 when the grab took, 3 when it was refused
// Exit 2: no display or no such key.

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

int last_error = Success;

int record_error(Display*, XErrorEvent* event) {
  last_error = event->error_code;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const bool hold = std::strcmp(argv[1], "hold") == 0;
  if (hold && argc < 4) return 2;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 2;
  XSetErrorHandler(&record_error);
  const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(argv[2]));
  if (code == 0) {
    XCloseDisplay(dpy);
    return 2;
  }
  XGrabKey(dpy, code, ControlMask | Mod1Mask, DefaultRootWindow(dpy), False, GrabModeAsync,
           GrabModeAsync);
  XSync(dpy, False);
  if (!hold) {
    const int result = last_error == Success ? 0 : 3;
    XCloseDisplay(dpy);
    return result;
  }
  if (last_error != Success) {
    XCloseDisplay(dpy);
    return 3;
  }
  if (FILE* ready = std::fopen(argv[3], "w")) std::fclose(ready);
  for (;;) ::pause();
}
