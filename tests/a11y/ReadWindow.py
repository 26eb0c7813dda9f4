#!/usr/bin/python3
"""Reads the running window through the desktop's accessibility bus (AT-SPI),
as a screen reader does: every label by role and position with its text, the
accessible name of every control, and the reply label changing after
"Senden", lines at offsets of a long event list read as the lines shown
there, and the event viewer's timeline read bucket by bucket. Runs inside scripts/desktop (a session bus with the accessibility
bus on it, an X display) and a private network namespace.

Usage: ReadWindow.py PROGRAM PEER
Exits 0 when everything is found as expected, 1 with the differences."""

import re
import subprocess
import sys
import time

import pyatspi

from atspiwindow import (app as find_app, children, controls, environment, find, frame as find_frame,
                         private_namespace, read, report, stop, wait_for, windows)

PROGRAM, PEER = sys.argv[1], sys.argv[2]

# Labels: text, position in the window, size.
LABELS = [
    ("Verbindung", (16, 16)),
    ("(Adresse, Kommando-Port, Ereignis-Port)", (86, 18)),
    ("Kommando", (16, 72)),
    ("(ID, Parameter getrennt durch Semikolon)", (86, 74)),
    ("%s", (16, 118)),
    ("Ereignisse", (16, 137)),
]
CONTROLS = {
    "Adresse": "text", "Kommando-Port": "text", "Ereignis-Port": "text", "ID": "text",
    "Parameter": "text", "Ereignisse": "text", "Suchen": "push button", "Verbinden": "push button",
    "Senden": "push button",
}

failures = []

# Event lines the peer pushes at once: a long list for the screen reader.
LONG_LIST = 20000


def check(ok, what):
    if not ok:
        failures.append(what)


def read_long_list(frame):
    """Lines at offsets of the event list, as a screen reader reads them on
    a caret move, equal the lines shown there: "Ereignis N"."""
    events = find(frame, "Ereignisse", "text")
    check(events is not None, "the event list as text")
    if events is None:
        return
    text = events.queryText()
    # The peer sends at once on accepting the event connection: lines before
    # the window has installed its handler are dropped, so the list holds
    # the lines from some first one up to the last, whole and in order.
    last = "Ereignis %d\n" % LONG_LIST

    def complete():
        count = text.characterCount
        return count >= len(last) and text.getText(count - len(last), count) == last

    if not wait_for(complete, 120):
        check(False, "the event list reaches its last line %r (%d characters)" % (last, text.characterCount))
        return
    first = int(text.getText(0, 20).split("\n")[0].split()[-1])
    lines = ["Ereignis %d" % n for n in range(first, LONG_LIST + 1)]
    starts, total = [], 0
    for line in lines:
        starts.append(total)
        total += len(line) + 1
    check(text.characterCount == total, "the event list holds the lines %d to %d and nothing else (%d of %d characters)"
          % (first, LONG_LIST, text.characterCount, total))
    middle = len(lines) // 2
    for i in (0, 777, middle, len(lines) - 2, len(lines) - 1):
        offset = starts[i] + 3
        got, start, end = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
        check(got.rstrip("\n") == lines[i] and start == starts[i],
              "line at offset %d reads %r from %d, not %r from %d" % (offset, got, start, lines[i], starts[i]))
    check(text.getText(starts[middle], starts[middle] + 40) == "\n".join(lines[middle:middle + 5])[:40],
          "40 characters from the middle")


VIEWER = "Ereignisse – Brenvo-Control"
# A bucket of the timeline as it is heard: its span, its lines, and what
# the filter passes of them.
BUCKET = re.compile(r"\d\d:\d\d(?::\d\d)? – \d\d:\d\d(?::\d\d)?: (\d[\d.]*) Zeilen?(?:, (\d[\d.]*) Treffer)?")
COUNT = re.compile(r"(\d[\d.]*) von (\d[\d.]*) Zeilen")


def number(text):
    return int(text.replace(".", ""))


def read_timeline(send):
    """The viewer's timeline as a screen reader reads it: a list named
    "Zeitleiste", an item for each bucket named by its words and valued by
    its lines. Over the buckets the lines add up to the viewer's count of
    every line, also as lines come in later seconds (send has the peer push
    one); with a filter, what it passes adds up to what the viewer shows.
    The rows' table is not walked: it is read elsewhere."""
    events = find(find_frame(), "Ereignisse", "text")
    action = events and events.queryAction()
    names = [action.getName(i) for i in range(action.nActions)] if action else []
    check("Ereignisse durchsuchen …" in names, "the event list offers the viewer (its actions: %s)" % names)
    if "Ereignisse durchsuchen …" not in names:
        return
    action.doAction(names.index("Ereignisse durchsuchen …"))
    viewer = wait_for(lambda: next((c for c in children(find_app()) if read(c, lambda o: o.name) == VIEWER), None), 20)
    check(viewer is not None, "the event viewer opens at Ctrl+F (windows: %s)" % windows())
    if viewer is None:
        return
    seen = {}

    def agrees(filtered, buckets=1):
        rows = controls(viewer, ("table",))
        counts = [COUNT.fullmatch(n) for _, r, n in rows if r == "label" and n and COUNT.fullmatch(n)]
        strip = next((a for a, r, n in rows if r == "list" and n == "Zeitleiste"), None)
        if len(counts) != 1 or strip is None:
            seen["last"] = "count labels %d, strip %s" % (len(counts), strip is not None)
            return False
        shown, total = number(counts[0].group(1)), number(counts[0].group(2))
        items = [read(c, lambda o: (o.getRoleName(), o.name, o.queryValue().currentValue)) for c in children(strip)]
        seen["last"] = "%d von %d Zeilen; buckets %s" % (shown, total, [i for i in items if i and i[2]])
        if not items or None in items or any(role != "list item" for role, _, _ in items):
            return False
        words = [BUCKET.fullmatch(name or "") for _, name, _ in items]
        if None in words or any(number(w.group(1)) != value for w, (_, _, value) in zip(words, items)):
            return False
        if filtered != all(w.group(2) is not None for w in words):
            return False
        lines = sum(number(w.group(1)) for w in words)
        passing = sum(number(w.group(2)) for w in words) if filtered else lines
        filled = sum(1 for w in words if number(w.group(1)) > 0)
        return total > 0 and lines == total and passing == shown and (shown < total) == filtered and filled >= buckets

    check(wait_for(lambda: agrees(False), 60), "the timeline's buckets add up to every line (%s)" % seen.get("last"))
    # A line in each of the next two seconds: buckets of their own.
    for _ in range(2):
        time.sleep(1.1)
        send()
    check(wait_for(lambda: agrees(False, 3), 60),
          "the timeline counts the lines that came later in buckets of their own (%s)" % seen.get("last"))
    field = next((a for a, r, n in controls(viewer, ("table",)) if n == "Filter" and r == "text"), None)
    check(field is not None, "the viewer's filter field")
    if field is not None:
        field.queryEditableText().setTextContents("Ereignis 1")
        check(wait_for(lambda: agrees(True), 60),
              "with a filter, what passes in the buckets adds up to the rows shown (%s)" % seen.get("last"))


def main():
    if not private_namespace():
        print("ReadWindow: skipped: uses the default ports, so it runs only inside a private network namespace")
        return 77
    env = environment(QT_QPA_PLATFORM="xcb")
    peer = subprocess.Popen([PEER, "--quiet", "--event-interval", "0", "--event-count", str(LONG_LIST)],
                            stdout=subprocess.PIPE, env=env)
    peer.stdout.readline()
    program = subprocess.Popen([PROGRAM], env=env)
    try:
        app = wait_for(find_app, 20)
        if app is None:
            print("ReadWindow: the program did not appear on the accessibility bus")
            return 1
        frame = find_frame(10)
        if frame is None:
            print("ReadWindow: no window; children:", windows())
            return 1
        fx, fy = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)[:2]

        rows = controls(frame)
        labels = [(a, n) for a, r, n in rows if r == "label"]
        for text, (x, y) in LABELS:
            hits = [a for a, n in labels if n == text]
            check(len(hits) == 1, "label %r found once (found %d)" % (text, len(hits)))
            if hits:
                e = read(hits[0], lambda o: o.queryComponent().getExtents(pyatspi.DESKTOP_COORDS), (fx, fy))
                check((e[0] - fx, e[1] - fy) == (x, y), "label %r at %s, not %s" % (text, (x, y), (e[0] - fx, e[1] - fy)))

        named = {}
        for a, r, n in rows:
            if n:
                named.setdefault(n, []).append(r)
        for name, role in CONTROLS.items():
            check(role in named.get(name, []), "control %r as %s (found %s)" % (name, role, named.get(name)))
        unnamed = [r for a, r, n in rows if not n and r in ("text", "label")]
        check(not unnamed, "no unnamed text field or label (found %s)" % unnamed)

        def button(name):
            return find(frame, name, "push button")

        def press(name):
            b = button(name)
            check(b is not None, "button %r" % name)
            if b is not None:
                b.queryAction().doAction(0)

        press("Verbinden")
        check(wait_for(lambda: button("Trennen") is not None) is not None, "Trennen appears after Verbinden")
        read_long_list(frame)
        press("Senden")
        reply = wait_for(lambda: find(frame, "OK;1;", "label"))
        check(reply is not None, "the reply label reads OK;1; after Senden")
        read_timeline(lambda: press("Senden"))
        press("Trennen")
    finally:
        stop(program, peer)
    return report("ReadWindow", failures)


sys.exit(main())
