#!/usr/bin/python3
"""The window on a Wayland desktop (weston's headless back end,
QT_QPA_PLATFORM=wayland), driven and read through the accessibility bus: it
appears with its title, "Verbinden" connects to the test peer, a command's
reply shows in the reply label, the event lines reach the event list in
order, and the event viewer opens as a second window with timed rows. Runs inside scripts/desktop --wayland and a private network
namespace (the default ports).

Usage: OnWayland.py PROGRAM PEER
Exits 0 when all of it holds, 1 with what did not, 77 without a Wayland
desktop or a private namespace."""

import re
import subprocess
import sys

import atspiwindow as w

PROGRAM, PEER = sys.argv[1], sys.argv[2]
LINES = ["Ereignis %d" % n for n in range(1, 6)]
VIEWER_ACTION = "Ereignisse durchsuchen …"
VIEWER_TITLE = "Ereignisse – Brenvo-Control"
# The viewer's count without a filter: every line.
COUNT = re.compile(r"^([0-9.]+) von \1 Zeilen$")
TIMED_ROW = re.compile(r"\d\d:\d\d:\d\d\.\d{3}\s+")


def main():
    if not w.private_namespace():
        print("OnWayland: skipped: uses the default ports, so it runs only inside a private network namespace")
        return 77
    env = w.environment()
    if env.get("QT_QPA_PLATFORM") != "wayland" or "WAYLAND_DISPLAY" not in env:
        print("OnWayland: skipped: runs on a Wayland desktop only (scripts/desktop --wayland)")
        return 77
    peer = subprocess.Popen([PEER, "--quiet", "--no-command-events", "--event-interval", "20", "--event-count",
                             str(len(LINES))], stdout=subprocess.PIPE, env=env)
    peer.stdout.readline()
    program = subprocess.Popen([PROGRAM], env=env)
    failures = []
    try:
        frame = w.frame()
        if frame is None:
            print("OnWayland: no window titled %r on the bus (windows: %s)" % (w.TITLE, w.windows()))
            return 1
        w.press(frame, "Verbinden")
        if not w.wait_for(lambda: w.find(frame, "Trennen", "push button")):
            failures.append("\"Verbinden\" did not connect (no \"Trennen\")")
        events = w.find(frame, "Ereignisse", "text")
        # The peer sends its first line as soon as it accepts the event
        # connection: lines before the window has installed its handler are
        # dropped. Whatever arrives is the rest of the lines, whole and in
        # order, up to the last.
        endings = ["".join(line + "\n" for line in LINES[k:]) for k in range(len(LINES))]
        text = w.wait_for(lambda: events.queryText().getText(0, -1) in endings)
        if not text:
            failures.append("the event list reads %r, not the lines up to %r in order" %
                            (events.queryText().getText(0, -1), LINES[-1]))
        # The event viewer, opened by the list's action: a second window,
        # its rows each the line's time and text.
        action = events.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        if VIEWER_ACTION not in names:
            failures.append("the event list offers no %r (its actions: %s)" % (VIEWER_ACTION, names))
        else:
            action.doAction(names.index(VIEWER_ACTION))
            viewer = w.wait_for(lambda: next((c for c in w.children(w.app())
                                              if w.read(c, lambda o: o.name) == VIEWER_TITLE), None))
            if viewer is None:
                failures.append("no window %r (windows: %s)" % (VIEWER_TITLE, w.windows()))
            elif not w.wait_for(lambda: [name for _, _, name in w.controls(viewer)
                                         if name and TIMED_ROW.match(name) and name.endswith(LINES[-1])]):
                failures.append("no row of the viewer reads a time and %r" % LINES[-1])
            elif not w.wait_for(lambda: [name for _, role, name in w.controls(viewer)
                                         if role == "label" and COUNT.match(name or "")]):
                failures.append("no label of the viewer reads its count as shown (labels: %s)" %
                                [name for _, role, name in w.controls(viewer) if role == "label"])
        w.find(frame, "Parameter", "text").queryEditableText().setTextContents("wayland")
        w.press(frame, "Senden")
        if not w.wait_for(lambda: w.find(frame, "OK;1;wayland", "label")):
            failures.append("no reply label OK;1;wayland after \"Senden\"")
        w.press(frame, "Trennen")
        if not w.wait_for(lambda: w.find(frame, "Verbinden", "push button")):
            failures.append("\"Trennen\" did not disconnect")
    finally:
        w.stop(program, peer)
    return w.report("OnWayland", failures)


sys.exit(main())
