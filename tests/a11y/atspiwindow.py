"""The running window as the accessibility bus (AT-SPI) shows it: what the
screen-reader tests share. Runs inside scripts/desktop (a session bus with
the accessibility bus on it, and a display)."""

import os
import time

import pyatspi

APP = "BrenvoControl"
TITLE = "Brenvo-Control"


def private_namespace():
    """True inside a network namespace whose one interface is loopback: the
    tests that use the default ports run only there."""
    with open("/proc/net/dev") as f:
        names = [line.split(":")[0].strip() for line in f.readlines()[2:]]
    return names == ["lo"]


def environment(**extra):
    """What a program started by a test gets: the desktop's bus and display,
    the sanitizers' settings, nothing else of the caller's."""
    env = {k: v for k, v in os.environ.items()
           if k in ("PATH", "HOME", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM",
                    "DBUS_SESSION_BUS_ADDRESS", "TSAN_OPTIONS", "ASAN_OPTIONS", "LSAN_OPTIONS")}
    env.update({"LANG": "C.UTF-8", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
    env.update(extra)
    return env


def wait_for(fn, seconds=10.0):
    """fn's first true value within the time, else None."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            value = fn()
        except Exception:  # the tree changes under the query: ask again
            value = None
        if value:
            return value
        time.sleep(0.05)
    return None


def app():
    for a in pyatspi.Registry.getDesktop(0):
        if a is not None and a.name == APP:
            return a
    return None


def frame(seconds=20.0):
    """The program's main window, once it is on the bus."""
    return wait_for(lambda: next((c for c in (app() or []) if c is not None and c.name == TITLE), None), seconds)


def descendants(root):
    return pyatspi.findAllDescendants(root, lambda a: a is not None)


def find(root, name, role):
    return next((a for a in descendants(root) if a.name == name and a.getRoleName() == role), None)


def press(root, name):
    """Presses a push button by its action, as a screen reader would."""
    b = find(root, name, "push button")
    if b is None:
        raise AssertionError("no button %r" % name)
    b.queryAction().doAction(0)


def windows():
    return [(c.getRoleName(), c.name) for c in (app() or []) if c is not None]


def focused_name():
    """The name of the control that has the focus."""
    a = app()
    if a is None:
        return None
    focused = pyatspi.findAllDescendants(a, lambda x: x is not None and
                                         x.getState().contains(pyatspi.STATE_FOCUSED) and
                                         x.getState().contains(pyatspi.STATE_FOCUSABLE))
    return focused[-1].name if focused else None


def stop(*processes):
    """Ends the programs a test started, and waits for them."""
    for p in processes:
        p.terminate()
    for p in processes:
        p.wait(10)


def report(name, failures):
    """Prints what failed; the exit code."""
    for f in failures:
        print("%s: %s" % (name, f))
    return 1 if failures else 0
