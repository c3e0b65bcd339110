// send_key: presses and releases one key in the X window of a given name,
// for the screen tests and the benchmark, which drive the real program.
// Usage: send_key WINDOW-NAME KEYSYM (e.g. Telvana Next). Prints the wall
// clock of the key press in milliseconds. Exits 1 when the window is not found.
//
// The events are sent to the window itself, so no window manager or input
// focus is needed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

Window findWindow(Display* display, Window top, const char* name) {
    char* title = nullptr;
    if (XFetchName(display, top, &title) && title) {
        const bool match = std::strcmp(title, name) == 0;
        XFree(title);
        if (match) return top;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, top, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = findWindow(display, children[i], name);
    if (children) XFree(children);
    return found;
}

void sendKey(Display* display, Window window, int type, unsigned keycode) {
    XKeyEvent event{};
    event.type = type;
    event.display = display;
    event.window = window;
    event.root = DefaultRootWindow(display);
    event.subwindow = None;
    event.time = CurrentTime;
    event.same_screen = True;
    event.keycode = keycode;
    XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
               reinterpret_cast<XEvent*>(&event));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: send_key WINDOW-NAME KEYSYM\n", stderr);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("send_key: no X display\n", stderr);
        return 1;
    }
    const Window window = findWindow(display, DefaultRootWindow(display), argv[1]);
    const KeySym symbol = XStringToKeysym(argv[2]);
    const unsigned keycode = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    if (!window || !keycode) {
        std::fprintf(stderr, "send_key: %s\n", !window ? "window not found" : "unknown key");
        XCloseDisplay(display);
        return 1;
    }
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    sendKey(display, window, KeyPress, keycode);
    sendKey(display, window, KeyRelease, keycode);
    XSync(display, False);
    XCloseDisplay(display);
    std::printf("%lld\n", static_cast<long long>(now.count()));
    return 0;
}
