// Close-request baseline without Qt: a plain Xlib window titled
// "Brenvo-Control" that ends with 0 on WM_DELETE_WINDOW, and does nothing
// else. A close request that this window misses was never delivered.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

int main()
{
    Display *D = XOpenDisplay(nullptr);
    if (!D)
        return 2;
    const Window W = XCreateSimpleWindow(D, DefaultRootWindow(D), 0, 0, 300, 200, 0, 0, 0xffffff);
    XStoreName(D, W, "Brenvo-Control");
    Atom Delete = XInternAtom(D, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(D, W, &Delete, 1);
    const long Pid = getpid();
    XChangeProperty(D, W, XInternAtom(D, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&Pid), 1);
    XSelectInput(D, W, KeyPressMask | StructureNotifyMask);
    XMapWindow(D, W);
    for (;;) {
        XEvent E;
        XNextEvent(D, &E);
        if (E.type == ClientMessage && Atom(E.xclient.data.l[0]) == Delete) {
            XCloseDisplay(D);
            return 0;
        }
    }
}
