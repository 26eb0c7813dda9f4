#!/usr/bin/python3
"""What a blind operator hears: Orca, Debian's screen reader, runs headless
(its own home folder, speech-dispatcher with espeak-ng into libao's null
driver, its debug file read for the lines it speaks) while the real window
is driven with key presses, as the operator would:

  1. Tab to "Senden" and Space without a connection: the error box is read;
  2. back to "Verbinden", Space; Tab to "Parameter", type abc, Tab to
     "Senden", Space: the reply is spoken, the focus stays on "Senden";
  3. Tab to "Ereignisse", Ctrl+End, Up, Up, Up: the last event lines are read
     one by one; Shift+Right says what it selects;
  4. Ctrl+F opens the event viewer: a row is read with its time, and the
     count of its lines on demand (Orca's status bar command);
  5. Tab to its timeline: the newest bucket is read as its words; Shift+Left
     chooses a range, which is said with the count of its lines.

Runs inside scripts/desktop (a session bus with the accessibility bus, an
X display) and a private network namespace (the default ports). Every
process it starts ends with it, speech-dispatcher included.

Usage: OrcaHears.py PROGRAM PEER XDRIVE [TRANSCRIPT]
Exits 0 when Orca said what it should, 1 with what it said, 77 when Orca or
its speech is not installed (scripts/setup installs them)."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from atspiwindow import app, children, controls, environment, focused_name, private_namespace, read, stop, wait_for, windows

PROGRAM, PEER, XDRIVE = sys.argv[1], sys.argv[2], sys.argv[3]
TRANSCRIPT = sys.argv[4] if len(sys.argv) > 4 else None
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*?)' ?\{")
WAIT = 30.0  # seconds for any one thing Orca should say: generous, it only guards a hang

# Orca as installed, with its debug file written line by line (it opens it
# block-buffered, so the last lines would only show once more followed).
# Orca also refuses to start while any other Orca of the same user runs (it
# looks for processes named orca): a desktop's own screen reader, or another
# test's. This one has a desktop of its own and is alone on it, so that
# look finds none.
ORCA = r"""
import builtins, sys
debug, orca, opened = sys.argv[1], sys.argv[2], builtins.open
def open_lines(file, mode="r", *args, **kwargs):
    if file == debug and "w" in mode:
        kwargs["buffering"] = 1
    return opened(file, mode, *args, **kwargs)
builtins.open = open_lines
sys.argv = ["orca", "--debug-file=" + debug] + sys.argv[3:]
launcher = {"__name__": "orca_launcher", "__file__": orca}
with opened(orca) as f:
    exec(compile(f.read(), orca, "exec"), launcher)
launcher["otherOrcas"] = lambda: []
sys.exit(launcher["main"]())
"""


def missing():
    needed = [("orca", shutil.which("orca")), ("speech-dispatcher", shutil.which("speech-dispatcher")),
              ("speech-dispatcher-espeak-ng", os.path.exists("/usr/lib/speech-dispatcher-modules/sd_espeak-ng"))]
    return [name for name, there in needed if not there]


class Orca:
    """Orca with a home of its own; what it has said, read from its debug file."""

    def __init__(self, env):
        self.home = tempfile.mkdtemp(prefix="orca-home-")
        self.runtime = tempfile.mkdtemp(prefix="orca-run-")
        os.chmod(self.runtime, 0o700)
        self.debug = os.path.join(self.home, "orca.debug")
        self.env = dict(env, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_DATA_HOME=os.path.join(self.home, ".local/share"),
                        XDG_CACHE_HOME=os.path.join(self.home, ".cache"), XDG_RUNTIME_DIR=self.runtime)
        speechd = os.path.join(self.home, ".config", "speech-dispatcher")
        os.makedirs(speechd)
        with open(os.path.join(speechd, "speechd.conf"), "w") as f:
            f.write('AudioOutputMethod "libao"\n'
                    'AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"\n'
                    'DefaultModule espeak-ng\n'
                    'DefaultLanguage "de"\n')
        with open(os.path.join(self.home, ".libao"), "w") as f:
            f.write("default_driver=null\n")  # speech goes nowhere
        self.process = subprocess.Popen(["/usr/bin/python3", "-c", ORCA, self.debug, shutil.which("orca"), "-u",
                                         os.path.join(self.home, "prefs")], env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.read = 0

    def log(self):
        """Orca's debug file so far."""
        try:
            with open(self.debug, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def said(self):
        """Every line spoken so far."""
        return [m.group(1) for m in SPOKEN.finditer(self.log())]

    def took(self, names, since):
        """True once Orca has handled the press and the release of every key
        in names after the place since in its log, and handles nothing now."""
        log = self.log()[since:]
        done = set(KEY_DONE.findall(log))
        steps = PROCESSING.findall(log)
        return all(("PRESSED", n) in done and ("RELEASED", n) in done for n in names) and steps[-1] == "^^^^^"

    def caret_before_key(self, name, since):
        """True when, after since, Orca took a caret move before the key
        that made it: it then reads the move by the key before that one."""
        log = self.log()[since:]
        caret = log.find("vvvvv PROCESS OBJECT EVENT object:text-caret-moved")
        key = log.find("vvvvv PROCESS ATSPI_KEY_PRESSED_EVENT: '%s'" % name)
        return caret != -1 and (key == -1 or caret < key)

    def wait_for(self, test, what, give_up=lambda: False):
        """Waits until a line spoken after the last wait passes test; None
        once give_up() is true first."""
        end = time.monotonic() + WAIT
        while time.monotonic() < end:
            lines = self.said()
            for i in range(self.read, len(lines)):
                if test(lines[i]):
                    self.read = i + 1
                    return lines[i]
            if self.process.poll() is not None:
                break
            if give_up():
                return None
            time.sleep(0.1)
        raise AssertionError("Orca never said %s; it said: %r" % (what, self.said()[self.read:]))

    def hears(self, text):
        return self.wait_for(lambda line: text in line, repr(text))

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        # Spawned by Orca's speech client and left behind by design: ended
        # here, with its modules, by the pid it left in our runtime folder.
        pidfile = os.path.join(self.runtime, "speech-dispatcher", "pid", "speech-dispatcher.pid")
        try:
            with open(pidfile) as f:
                pid = int(f.read().strip())
            os.kill(pid, signal.SIGTERM)
            for _ in range(100):
                os.kill(pid, 0)
                time.sleep(0.05)
            os.kill(pid, signal.SIGKILL)
        except (FileNotFoundError, ValueError, ProcessLookupError):
            pass
        shutil.rmtree(self.home, ignore_errors=True)
        shutil.rmtree(self.runtime, ignore_errors=True)


# Orca's log of a key it has handled, and the start and end of each event
# it handles.
KEY_DONE = re.compile(r"^\^\^\^\^\^ PROCESS ATSPI_KEY_(PRESSED|RELEASED)_EVENT: '(.*?)'", re.M)
PROCESSING = re.compile(r"^(vvvvv|\^\^\^\^\^) PROCESS ", re.M)

# A row of the event viewer as it is read: its time, then its text.
TIMED_ROW = re.compile(r"\d\d:\d\d:\d\d\.\d{3}\s+")
# The viewer's count without a filter: every line of them.
COUNT = re.compile(r"\b([0-9][0-9.]*) von \1 Zeilen")
# A bucket of the timeline: its span, then its lines.
BUCKET = re.compile(r"\d\d:\d\d:\d\d – \d\d:\d\d:\d\d: [0-9][0-9.]* Zeilen?")


def wait_for_focus(name, seconds=WAIT):
    """Until the focused object is named name, or passes it (a callable)."""
    test = name if callable(name) else (lambda focused: focused == name)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if test(focused_name()):
                return
        except Exception:  # the tree changes under the query: ask again
            pass
        time.sleep(0.05)
    raise AssertionError("the focus never reached %r (it is on %r; windows: %s)" % (name, focused_name(), windows()))


def main():
    if not private_namespace():
        print("OrcaHears: skipped: uses the default ports, so it runs only inside a private network namespace")
        return 77
    absent = missing()
    if absent:
        print("OrcaHears: skipped: not installed: %s (scripts/setup installs them)" % ", ".join(absent))
        return 77
    env = environment(HOME=tempfile.gettempdir())
    window_env = dict(env, QT_QPA_PLATFORM="xcb")
    peer = subprocess.Popen([PEER, "--quiet", "--no-command-events", "--event-interval", "20", "--event-count", "5"],
                            stdout=subprocess.PIPE, env=env)
    peer.stdout.readline()
    program = subprocess.Popen([PROGRAM], env=window_env)
    orca = None
    try:
        subprocess.run([XDRIVE, "wait", "Brenvo-Control"], check=True)
        orca = Orca(env)
        orca.hears("Screen reader on")

        def keys(*names, window="Brenvo-Control"):
            for name in names:
                subprocess.run([XDRIVE, "key", window, name], check=True)

        def move(key, *names, window="Brenvo-Control"):
            """Moves the focus control by control (read from the bus, so that
            no step waits on what Orca happens to say on the way)."""
            for name in names:
                keys(key, window=window)
                wait_for_focus(name)

        def keys_to_orca(*names, window="Brenvo-Control"):
            """Each key once Orca has handled the one before. What Orca says
            of a caret move depends on the last key it took, so a key must
            not come while Orca still works through the ones before it."""
            for name in names:
                since = len(orca.log())
                keys(name, window=window)
                if not wait_for(lambda: orca.took(name.split("+"), since), WAIT):
                    raise AssertionError("Orca never took the key %s" % name)

        def line_read(key, text, back):
            """key moves the caret a line and Orca reads text. Qt hands a key
            to the window itself when the accessibility bus has not answered
            within 100 ms (a loaded machine, a sanitizer build); the caret
            move can then reach Orca before the key does, and Orca reads it by
            the key before. Such a round, as Orca's own log shows it, is
            taken again from where back (the opposite key) leads; a round in
            which Orca had the key first and did not read text fails."""
            for _ in range(5):
                since = len(orca.log())
                keys_to_orca(key)
                if orca.wait_for(lambda line: text in line, repr(text),
                                 give_up=lambda: orca.caret_before_key(key, since) and orca.took([key], since)):
                    return
                print("OrcaHears: Orca took the caret move before the key %s; once more" % key, file=sys.stderr)
                keys_to_orca(back)
                orca.read = len(orca.said())
            raise AssertionError("Orca took the caret move before the key %s five times" % key)

        def focus_back(name):
            """No window manager here gives the window the focus back when
            another window of the program goes: asked for until it comes."""
            for _ in range(10):
                keys("Shift_L")
                try:
                    wait_for_focus(name, 3)
                    return
                except AssertionError:
                    pass
            wait_for_focus(name)

        keys("Shift_L")  # the window takes the focus
        wait_for_focus("Verbinden")
        # 1. "Senden" without a connection: the box is read whole.
        move("Tab", "Adresse", "Kommando-Port", "Ereignis-Port", "ID", "Parameter", "Senden")
        keys("space")
        orca.hears("Nicht verbunden.")
        wait_for_focus("OK")
        keys("space", window="Brenvocontrol")  # the box, titled as the program
        end = time.monotonic() + WAIT
        while ("alert", "Brenvocontrol") in windows() and time.monotonic() < end:
            time.sleep(0.05)
        focus_back("Senden")
        # 2. Connect, then a command: its reply is said, the focus stays.
        move("Shift_L+Tab", "Parameter", "ID", "Ereignis-Port", "Kommando-Port", "Adresse", "Verbinden")
        keys("space")
        wait_for_focus("Adresse")  # "Trennen" has taken the place of "Verbinden"
        move("Tab", "Kommando-Port", "Ereignis-Port", "ID", "Parameter")
        keys("a", "b", "c")
        move("Tab", "Senden")
        keys("space")
        orca.hears("OK;1;abc")
        keys("space")
        orca.hears("OK;1;abc")  # the same reply again is said again
        if focused_name() != "Senden":
            raise AssertionError("the reply took the focus to %r" % focused_name())
        # 3. The event list, line by line from the end; the five lines came
        # while the operator typed, and none was read out.
        move("Tab", "Ereignisse")
        keys_to_orca("Control_L+End")
        line_read("Up", "Ereignis 5", "Down")
        line_read("Up", "Ereignis 4", "Down")
        line_read("Up", "Ereignis 3", "Down")
        keys_to_orca("Shift_L+Right")
        orca.hears("selected")
        # 4. The event viewer, opened from the list: a row is read as its
        # time and its text.
        viewer = "Ereignisse – Brenvo-Control"
        keys("Control_L+f")
        subprocess.run([XDRIVE, "wait", viewer], check=True)
        keys("Shift_L", window=viewer)
        wait_for_focus("Filter")
        move("Tab", "Regulärer Ausdruck", "Mitlaufen", window=viewer)
        keys("Tab", window=viewer)  # the rows: the focus is on the current one
        wait_for_focus(lambda focused: bool(focused and TIMED_ROW.match(focused)))
        keys("Control_L+End", window=viewer)
        keys("Up", window=viewer)
        orca.wait_for(lambda line: re.search(TIMED_ROW.pattern + r"Ereignis 4", line), "a row's time and text")
        # The count, on demand: once the viewer's status bar shows it (read
        # through the bus), Orca reads the status bar at Insert+KP_Enter
        # pressed twice. What it says is a count of every line; the number
        # itself is not held against the bus's, since Orca reads names from
        # its own cache, which a loaded machine may bring up to date later.
        window = wait_for(lambda: next((c for c in children(app()) if read(c, lambda o: o.name) == viewer), None), WAIT)
        if window is None or not wait_for(lambda: [n for _, r, n in controls(window) if r == "label" and n and
                                                    COUNT.match(n)], WAIT):
            raise AssertionError("the viewer's status bar never showed its count (windows: %s)" % windows())
        keys("Insert+KP_Enter", "Insert+KP_Enter", window=viewer)
        orca.wait_for(lambda line: bool(COUNT.search(line)), "the viewer's count of its lines")
        # 5. The timeline, after the rows: the bucket of the newest lines is
        # read, then the range Shift+Left chooses, with its count.
        keys("Tab", window=viewer)
        wait_for_focus(lambda focused: bool(focused and BUCKET.match(focused)))
        orca.wait_for(lambda line: bool(BUCKET.search(line)), "a bucket's words")
        keys_to_orca("Shift_L+Left", window=viewer)
        orca.wait_for(lambda line: re.search(r"Zeitraum \d\d:\d\d:\d\d – \d\d:\d\d:\d\d: [0-9.]+ von", line),
                      "the chosen range and its count")
        keys("Escape", window=viewer)
        focus_back("Ereignisse")  # the viewer is gone; the list had the focus
        move("Tab", "Suchen", "Trennen")
        keys("space")
        wait_for_focus("Verbinden")
        return 0
    except (AssertionError, subprocess.CalledProcessError) as e:
        print("OrcaHears: %s" % e)
        return 1
    finally:
        if orca is not None:
            if TRANSCRIPT:
                with open(TRANSCRIPT, "w") as f:
                    f.write("\n".join(orca.said()) + "\n")
                shutil.copy(orca.debug, TRANSCRIPT + ".debug")
            orca.stop()
        stop(program, peer)


sys.exit(main())
