"""The running window as the accessibility bus (AT-SPI) shows it: what the
screen-reader tests share. Runs inside scripts/desktop (a session bus with
the accessibility bus on it, and a display)."""

import os
import subprocess
import time

import pyatspi
from gi.repository import GLib

APP = "BrenvoControl"
TITLE = "Brenvo-Control"


def private_namespace():
    """True inside a network namespace whose one interface is loopback: the
    tests that use the default ports run only there."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "private-network")
    return subprocess.run([script], check=False).returncode == 0


def environment(**extra):
    """What a program started by a test gets: the desktop's bus and display,
    the sanitizers' settings, nothing else of the caller's."""
    env = {k: v for k, v in os.environ.items()
           if k in ("PATH", "HOME", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM",
                    "DBUS_SESSION_BUS_ADDRESS", "TSAN_OPTIONS", "ASAN_OPTIONS", "LSAN_OPTIONS")}
    env.update({"LANG": "C.UTF-8", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
    env.update(extra)
    return env


# The tree is live: any object may vanish between being listed and being
# read (a box closing, a button replaced), and reading it then fails with
# a GLib error ("No such object path"). Every read below treats such an
# object as absent; a wait keeps polling through it until its own bound, so
# a control that is really missing still fails the test.
VANISHED = (GLib.GError,)


def read(obj, fn, default=None):
    """fn(obj), or default when obj vanished while it was read."""
    try:
        return fn(obj)
    except VANISHED:
        return default


def wait_for(fn, seconds=10.0):
    """fn's first true value within the time, else None."""
    end = time.monotonic() + seconds
    while True:
        try:
            value = fn()
        except Exception:  # the tree changed under the query, or is not there yet: ask again
            value = None
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(0.05)


def children(obj):
    """obj's children that are still there; none when obj itself has gone."""
    if obj is None:
        return
    count = read(obj, lambda o: o.childCount, 0)
    for i in range(count):
        child = read(obj, lambda o: o.getChildAtIndex(i))
        if child is not None:
            yield child


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    return next((a for a in children(desktop) if read(a, lambda o: o.name) == APP), None)


def frame(seconds=20.0):
    """The program's main window, once it is on the bus."""
    return wait_for(lambda: next((c for c in children(app()) if read(c, lambda o: o.name) == TITLE), None), seconds)


def descendants(root, past=()):
    """Every object under root that is still there as it is walked, in order;
    the children of objects of the roles in past are left out (a table's
    rows)."""
    found = []

    def walk(obj):
        for child in children(obj):
            found.append(child)
            if not past or read(child, lambda o: o.getRoleName()) not in past:
                walk(child)

    if root is not None:
        walk(root)
    return found


def controls(root, past=()):
    """(object, role, name) of every object under root, each read whole; an
    object that vanished while it was read is left out."""
    rows = []
    for a in descendants(root, past):
        row = read(a, lambda o: (o, o.getRoleName(), o.name))
        if row is not None:
            rows.append(row)
    return rows


def find(root, name, role):
    return next((a for a, r, n in controls(root) if n == name and r == role), None)


def press(root, name):
    """Presses a push button by its action, as a screen reader would."""
    b = find(root, name, "push button")
    if b is None:
        raise AssertionError("no button %r" % name)
    b.queryAction().doAction(0)


def windows():
    """(role, name) of the program's top-level windows that are there now."""
    rows = [read(c, lambda o: (o.getRoleName(), o.name)) for c in children(app())]
    return [row for row in rows if row is not None]


def focused_name():
    """The name of the control that has the focus, or None."""
    def focused(o):
        state = o.getState()
        return state.contains(pyatspi.STATE_FOCUSED) and state.contains(pyatspi.STATE_FOCUSABLE)

    def showing(o):
        return o.getState().contains(pyatspi.STATE_SHOWING)

    # Only windows that show: a closed window of the program stays on the
    # bus, and a list in it still calls its current row focused.
    shown = [w for w in children(app()) if read(w, showing, False)]
    names = [read(x, lambda o: o.name) for w in shown for x in [w] + descendants(w) if read(x, focused, False)]
    names = [n for n in names if n is not None]
    return names[-1] if names else None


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
