"""pytest plugin of brenvo, loaded by pytest once the package is installed.

Fixtures:
  brenvo_peer  a factory that starts brenvo-peer on free loopback ports,
               brenvo_peer(event_text="Auftrag %n fertig", event_interval=100,
               replay="session.jsonl", ...); every keyword is the peer's
               option of that name. Stopped at the end of the test.
  brenvo       an instance connected to --brenvo-host (with
               --brenvo-command-port, --brenvo-event-port), or else to a
               brenvo_peer of its own.

Every test's event lines, with their times and by instance, go into its
report: the section "brenvo events" of a failure, and the test's
system-out in JUnit XML. @pytest.mark.brenvo_fail_on(r"Störung|Panik")
fails a test when a line of its instances matches during the test.
"""

import os
import re
import shutil
import subprocess
import time
import xml.etree.ElementTree as ET

import pytest

import brenvo as _brenvo

_recording_key = pytest.StashKey[dict]()
_peers_key = pytest.StashKey[list]()

# How long a peer may take to say its ports, and to end when asked.
_PEER_START_SECONDS = 10
_PEER_STOP_SECONDS = 5


def pytest_addoption(parser):
    group = parser.getgroup("brenvo", "brenvo: a Brenvo instance for the tests")
    group.addoption("--brenvo-host", default=None,
                    help="the instance the brenvo fixture connects to (default: a brenvo-peer of its own)")
    group.addoption("--brenvo-command-port", type=int, default=_brenvo.DEFAULT_COMMAND_PORT,
                    help="its command port (default %(default)s)")
    group.addoption("--brenvo-event-port", type=int, default=_brenvo.DEFAULT_EVENT_PORT,
                    help="its event port (default %(default)s)")
    group.addoption("--brenvo-wait", type=float, default=10.0,
                    help="seconds to wait for the instance to take the connection (default %(default)s)")
    group.addoption("--brenvo-peer", default=None,
                    help="the brenvo-peer program (default: $BRENVO_PEER, else brenvo-peer on PATH)")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "brenvo_fail_on(pattern, ...): the test fails when a line of its instances matches a pattern")


class Peer:
    """A running brenvo-peer: its host, ports, log file and process."""

    def __init__(self, args, log):
        self.args = args
        self.log = log
        self.host = "127.0.0.1"
        self.command_port = None
        self.event_port = None
        with open(log, "wb") as out:
            self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        try:
            self._read_ports()
        except BaseException:
            self.stop()
            raise

    def _read_ports(self):
        said = re.compile(r"Adresse (\S+), Kommando-Port (\d+), Ereignis-Port (\d+)")
        until = time.monotonic() + _PEER_START_SECONDS
        while True:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                found = said.search(f.read())
            if found:
                self.host, self.command_port, self.event_port = found[1], int(found[2]), int(found[3])
                return
            if self.process.poll() is not None:
                raise RuntimeError(f"brenvo-peer endete mit {self.process.returncode}: {self.log_text()}")
            if time.monotonic() > until:
                raise RuntimeError(f"brenvo-peer nannte binnen {_PEER_START_SECONDS} s keine Ports: {self.log_text()}")
            time.sleep(0.02)

    def log_text(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(_PEER_STOP_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    @property
    def running(self):
        return self.process.poll() is None

    def describe(self):
        return (f"brenvo-peer auf {self.host}, Kommando-Port {self.command_port}, Ereignis-Port {self.event_port}, "
                f"Protokoll {self.log}")

    def __repr__(self):
        return f"<brenvo_peer {self.host}:{self.command_port}/{self.event_port}>"


def _peer_program(config):
    program = config.getoption("--brenvo-peer") or os.environ.get("BRENVO_PEER") or shutil.which("brenvo-peer")
    if not program:
        raise pytest.UsageError("brenvo-peer ist nicht zu finden: --brenvo-peer PFAD, $BRENVO_PEER oder im PATH")
    return program


def _peer_args(options):
    args = []
    for name, value in options.items():
        if value is None or value is False:
            continue
        option = "--" + name.replace("_", "-")
        if value is True:
            args.append(option)
        else:
            args += [option, os.fspath(value) if isinstance(value, os.PathLike) else str(value)]
    return args


@pytest.fixture
def brenvo_peer(request, tmp_path_factory):
    """Starts brenvo-peer with the options given as keywords (event_text=,
    event_interval=, replay=, ...) on free loopback ports."""
    peers = request.node.stash.setdefault(_peers_key, [])
    logs = None

    def start(**options):
        nonlocal logs
        # Looked for only when one is started: --brenvo-host needs none.
        program = _peer_program(request.config)
        logs = logs or tmp_path_factory.mktemp("brenvo-peer")
        options.setdefault("command_port", 0)
        options.setdefault("event_port", 0)
        log = logs / f"peer-{len(peers) + 1}.log"
        peer = Peer([program, *_peer_args(options)], log)
        peers.append(peer)
        return peer

    yield start
    for peer in peers:
        peer.stop()


@pytest.fixture(name="brenvo")
def brenvo_instance(request, brenvo_peer):
    """An instance connected to --brenvo-host, or else to a peer of its own."""
    option = request.config.getoption
    host = option("--brenvo-host")
    if host:
        inst = _brenvo.connect(host, option("--brenvo-command-port"), option("--brenvo-event-port"),
                               wait=option("--brenvo-wait"))
    else:
        peer = brenvo_peer()
        inst = _brenvo.connect(peer.host, peer.command_port, peer.event_port, wait=option("--brenvo-wait"))
    yield inst
    inst.close()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    # Where each instance's lines begin for this test; an instance that
    # connects during it begins at its first line, and is held until the
    # test's report is written.
    start = {inst: inst._core.sequence for inst in list(_brenvo._live)}
    item.stash[_recording_key] = start

    def tell(inst):
        start.setdefault(inst, 0)

    _brenvo._on_connect.append(tell)
    try:
        yield
    finally:
        _brenvo._on_connect.remove(tell)
        del item.stash[_recording_key]


def _recorded(item):
    """Each instance of the test with its lines so far, and how many of its
    first lines are no longer held."""
    start = item.stash.get(_recording_key, {})
    return [(inst, *inst._core.lines_since(seq)) for inst, seq in start.items()]


def _stamp(time_ns):
    return _brenvo.Event("", time_ns, None).time.isoformat(timespec="milliseconds")


# A failure's section shows each instance's last lines; JUnit XML has all.
_SECTION_LINES = 200


def _events_text(item, most=None):
    parts = []
    for inst, lines, gone in _recorded(item):
        if not lines and not gone:
            continue
        parts.append(f"{inst.name} ({len(lines)} Zeilen):")
        if gone:
            parts.append(f"  ({gone} frühere Zeilen werden nicht mehr gehalten)")
        if most is not None and len(lines) > most:
            parts.append(f"  ({len(lines) - most} frühere Zeilen stehen im JUnit-Bericht)")
            lines = lines[-most:]
        parts += [f"  {_stamp(t)} {text}" for text, t, _ in lines]
    return "\n".join(parts)


def _fail_on(item):
    patterns = [p for mark in item.iter_markers("brenvo_fail_on") for p in mark.args]
    if not patterns:
        return None
    compiled = [_brenvo._compiled(p) for p in patterns]
    for inst, lines, _ in _recorded(item):
        for text, t, _ in lines:
            for pattern in compiled:
                if pattern.search(text):
                    return (f"brenvo_fail_on({pattern.pattern!r}): {inst.name} sandte um {_stamp(t)} "
                            f"die Zeile {text!r}")
    return None


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when == "call":
        why = _fail_on(item)
        if why:
            if report.passed:
                report.outcome = "failed"
                report.longrepr = why
            else:
                report.sections.append(("brenvo_fail_on", why))
    if report.failed:
        text = _events_text(item, _SECTION_LINES)
        if text:
            report.sections.append(("brenvo events", text))
        peers = item.stash.get(_peers_key, [])
        if peers:
            report.sections.append(("brenvo peer", "\n".join(p.describe() for p in peers)))


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_logreport(report):
    # The test's lines in its JUnit XML record, before the record is closed
    # at the teardown's report.
    if report.when != "teardown":
        return
    item = _items.get(report.nodeid)
    if item is None:
        return
    try:
        from _pytest.junitxml import bin_xml_escape, xml_key
    except ImportError:
        return
    xml = item.config.stash.get(xml_key, None)
    if xml is None:
        return
    text = _events_text(item)
    if text:
        node = ET.Element("system-out")
        node.text = bin_xml_escape(text)
        xml.node_reporter(report).append(node)


# The items under way by node id, for the report hooks that get only a report.
_items = {}


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_setup(item):
    _items[item.nodeid] = item


@pytest.hookimpl(trylast=True)
def pytest_runtest_logfinish(nodeid, location):
    _items.pop(nodeid, None)
