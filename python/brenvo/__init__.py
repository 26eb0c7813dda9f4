"""A running Brenvo instance for test rigs: requests, expect-style waits
for event lines, discovery and several instances at once.

    import brenvo
    with brenvo.connect("127.0.0.1", wait=30) as inst:
        reply = inst.send(5, "a", "b", timeout=5)   # reply.text, reply.fields
        ev = inst.expect(r"Ereignis \\d+", timeout=60)  # ev.text, ev.time, ev.match

Every event line is kept from the moment of connecting (at most 100,000
lines and 64 MiB, the oldest dropped first, which a wait then warns of with
DroppedWarning), so a wait sees lines that came before it was asked for.
The channels, the patterns (PCRE2) and discovery are BrenvoControl's own
client, the same as the window's and brenvoctl's. Every wait has a timeout,
lets other Python threads run, and ends with KeyboardInterrupt on Ctrl+C.
"""

import datetime
import functools
import time
import warnings
import weakref
from concurrent.futures import ThreadPoolExecutor

from . import _core
from ._errors import (BadReply, ConnectionLost, DroppedWarning, Error, NotFound, Refused, Timeout,
                      Unreachable)

__all__ = [
    "connect", "find", "find_all", "Fleet", "Instance", "Reply", "Event", "Match",
    "Error", "Refused", "Unreachable", "NotFound", "Timeout", "ConnectionLost", "BadReply",
    "DroppedWarning", "DEFAULT_HOST", "DEFAULT_COMMAND_PORT", "DEFAULT_EVENT_PORT",
]

DEFAULT_HOST = _core.DEFAULT_HOST
DEFAULT_COMMAND_PORT = _core.DEFAULT_COMMAND_PORT
DEFAULT_EVENT_PORT = _core.DEFAULT_EVENT_PORT

# Lines taken from the core at once while iterating.
_BATCH = 4096

# Instances connected and not yet collected; and who wants to hear of a new
# one (the pytest plugin records each test's lines).
_live = weakref.WeakSet()
_on_connect = []


class Reply:
    """A reply line: its text and its fields (split at ";")."""

    __slots__ = ("text", "fields", "instance")

    def __init__(self, text, fields, instance):
        self.text = text
        self.fields = fields
        self.instance = instance

    def __str__(self):
        return self.text

    def __repr__(self):
        return f"<brenvo.Reply {self.text!r} from {self.instance}>"


class Match:
    """Where a pattern matched in an event line, with its groups, as re's
    match objects give them: group(), groups(), groupdict(), start(),
    end(), span(), m[1]."""

    __slots__ = ("string", "pattern", "index", "_spans", "_names")

    def __init__(self, string, pattern, index, spans, names):
        self.string = string
        self.pattern = pattern
        self.index = index
        self._spans = spans  # start, end of the match, then of each group
        self._names = names

    def _number(self, group):
        if isinstance(group, str):
            if group not in self._names:
                raise IndexError(f"keine Gruppe „{group}“")
            return self._names[group]
        if not 0 <= group < len(self._spans) // 2:
            raise IndexError(f"keine Gruppe {group}")
        return group

    def span(self, group=0):
        n = self._number(group)
        return (self._spans[2 * n], self._spans[2 * n + 1])

    def start(self, group=0):
        return self.span(group)[0]

    def end(self, group=0):
        return self.span(group)[1]

    def _text(self, group, default=None):
        start, end = self.span(group)
        return default if start < 0 else self.string[start:end]

    def group(self, *groups):
        if len(groups) <= 1:
            return self._text(groups[0] if groups else 0)
        return tuple(self._text(g) for g in groups)

    __getitem__ = group

    def groups(self, default=None):
        return tuple(self._text(n, default) for n in range(1, len(self._spans) // 2))

    def groupdict(self, default=None):
        return {name: self._text(n, default) for name, n in self._names.items()}

    def __repr__(self):
        return f"<brenvo.Match span={self.span()!r} match={self.group()!r}>"


class Event:
    """An event line: its text, when it came (time, a local datetime) and from
    which instance. A line an expect returned also has match, index (which of
    its patterns matched) and before (the lines that came before it)."""

    __slots__ = ("text", "time_ns", "instance", "match", "index", "before")

    def __init__(self, text, time_ns, instance):
        self.text = text
        self.time_ns = time_ns
        self.instance = instance
        self.match = None
        self.index = None
        self.before = []

    @property
    def time(self):
        return datetime.datetime.fromtimestamp(self.time_ns / 1e9, datetime.timezone.utc).astimezone()

    def __str__(self):
        return self.text

    def __repr__(self):
        return f"<brenvo.Event {self.text!r} at {self.time.isoformat(timespec='milliseconds')} from {self.instance}>"


@functools.lru_cache(maxsize=256)
def _compiled(pattern):
    return _core.Pattern(pattern)


def _patterns(patterns):
    """The compiled patterns and the words a timeout names them with."""
    if isinstance(patterns, str):
        patterns = [patterns]
    patterns = list(patterns)
    if not patterns:
        raise ValueError("expect braucht mindestens ein Muster")
    compiled = [_compiled(p) for p in patterns]
    if len(patterns) == 1:
        what = f"„{patterns[0]}“"
    else:
        what = "eines der Muster " + ", ".join(f"„{p}“" for p in patterns)
    return compiled, what


def _dropped_warner(instances):
    def warn(member, count):
        inst = instances[member]
        inst.dropped += count
        warnings.warn(DroppedWarning(
            f"{count} Ereigniszeilen von {inst.name} wurden verworfen, bevor eine Wartezeit sie sah: "
            f"gehalten werden höchstens {_core.MOST_LINES:,} Zeilen und {_core.MOST_BYTES >> 20} MiB."
            .replace(",", ".")), stacklevel=4)
    return warn


def _lines(instances, timeout, count):
    """Every line of the instances in the order they came, until none came for
    timeout seconds or count lines were given. A line is used up once given."""
    cores = [i._core for i in instances]
    warn = _dropped_warner(instances)
    given = 0
    while count is None or given < count:
        most = _BATCH if count is None else min(_BATCH, count - given)
        batch = _core.next_lines(cores, most, timeout, warn, True)
        if not batch:
            return
        handed = 0
        try:
            for text, time_ns, member, _ in batch:
                handed += 1  # given once the caller has it, even if it stops there
                given += 1
                yield Event(text, time_ns, instances[member])
        finally:
            # What the caller did not take is kept for the next wait.
            back = {}
            for _, _, member, seq in batch[handed:]:
                back.setdefault(member, seq)
            for member, seq in back.items():
                cores[member].give_back(seq)


def _expect(instances, patterns, timeout):
    compiled, what = _patterns(patterns)
    cores = [i._core for i in instances]
    member, text, time_ns, index, spans, before = _core.expect(
        cores, compiled, timeout, what, _dropped_warner(instances))
    event = Event(text, time_ns, instances[member])
    event.index = index
    event.match = Match(text, compiled[index].pattern, index, spans, compiled[index].group_names)
    event.before = [Event(t, n, instances[m]) for t, n, m, _ in before]
    return event


class Instance:
    """One connected instance: requests, waits and the lines it sent."""

    def __init__(self, core, host, command_port, event_port):
        self._core = core
        self.host = host
        self.command_port = command_port
        self.event_port = event_port
        self.dropped = 0  # lines dropped unseen from the full buffer, as warned
        _live.add(self)
        for tell in list(_on_connect):
            tell(self)

    @property
    def name(self):
        """The host, with the command port where it is not the default."""
        return self._core.name

    def send(self, id, *params, timeout=30.0):
        """Sends "ID;P1;P2..." and returns the reply; an empty reply raises
        BadReply. A reply that does not come within timeout seconds raises
        Timeout and closes the connection (a late reply would be taken for the
        next request's)."""
        line = _core.request_line(int(id), [str(p) for p in params])
        text = self._core.send(line, timeout)
        fields = _core.reply_fields(text)
        if not fields:
            raise BadReply("Ungültige Antwort.")
        return Reply(text, fields, self)

    def send_line(self, line, timeout=30.0):
        """Sends the line as it stands and returns the reply, which may be empty."""
        text = self._core.send(str(line), timeout)
        return Reply(text, _core.reply_fields(text), self)

    def expect(self, patterns, timeout=30.0):
        """The first line, kept or yet to come, that a pattern (or one of a
        list of them) matches; the lines up to it are used up. Raises Timeout,
        or ConnectionLost when the instance ends first."""
        return _expect([self], patterns, timeout)

    def events(self, timeout=1.0, count=None):
        """Every line in order, kept ones first; ends after timeout seconds
        without a line (None: only at the end), or after count lines."""
        return _lines([self], timeout, count)

    def clear(self):
        """The lines kept so far are used up: the next wait sees only new ones."""
        self._core.clear()

    @property
    def kept(self):
        """How many lines are kept for the waits."""
        return self._core.kept

    @property
    def ended(self):
        """Whether the connection has ended (closed here, or by the instance)."""
        return self._core.ended

    def close(self):
        self._core.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __str__(self):
        return self.name

    def __repr__(self):
        return f"<brenvo.Instance {self.name}{' (beendet)' if self.ended else ''}>"


def _open(hub, host, command_port, event_port, wait, connect_timeout, keepalive):
    core = _core.Instance(hub, host, int(command_port), int(event_port), float(wait or 0),
                          float(connect_timeout or 0), int(keepalive))
    return Instance(core, host, int(command_port), int(event_port))


def connect(host=DEFAULT_HOST, command_port=DEFAULT_COMMAND_PORT, event_port=DEFAULT_EVENT_PORT, wait=0,
            connect_timeout=10, keepalive=_core.DEFAULT_KEEPALIVE):
    """Connects to the instance on host. With wait, a refused or unreachable
    connect is tried again (after 0.5 s, doubling up to 10 s) for that many
    seconds, for an instance that is still coming up. Raises Refused,
    Unreachable or Error."""
    return _open(_core.Hub(), host, command_port, event_port, wait, connect_timeout, keepalive)


def find(timeout=_core.DISCOVERY_WAIT, port=DEFAULT_COMMAND_PORT):
    """The address of the first instance that answers discovery (one
    broadcast to port, 3 s for an answer, again while timeout allows).
    Raises NotFound."""
    until = time.monotonic() + (timeout or 0)
    while True:
        host = _core.find_host(int(port))
        if host:
            return host
        if time.monotonic() >= until:
            raise NotFound(_core.no_instance_found_text())


def find_all(port=DEFAULT_COMMAND_PORT):
    """The address of every instance that answers one broadcast within 3 s,
    in the order they answered."""
    return _core.find_every_host(int(port))


def _target(target, command_port, event_port):
    if isinstance(target, str):
        return target, command_port, event_port
    if isinstance(target, tuple):
        host, *ports = target
        return (host, *(ports + [command_port, event_port][len(ports):]))
    return target.host, target.command_port, target.event_port


def _named(failure, inst_name):
    """The same failure, naming its instance."""
    named = type(failure)(f"{inst_name}: {failure}")
    named.__cause__ = failure
    return named


class Fleet:
    """Several instances at once, each on its own connection: requests to
    all, their lines merged in the order they came, waits over all or one.

    Targets are host names, (host, command_port, event_port) tuples, or
    objects with host, command_port and event_port (a brenvo_peer)."""

    def __init__(self, targets, command_port=DEFAULT_COMMAND_PORT, event_port=DEFAULT_EVENT_PORT, wait=0,
                 connect_timeout=10, keepalive=_core.DEFAULT_KEEPALIVE):
        addresses = [_target(t, command_port, event_port) for t in targets]
        if not addresses:
            raise ValueError("Fleet braucht mindestens eine Instanz")
        hub = _core.Hub()
        with ThreadPoolExecutor(len(addresses)) as pool:
            futures = [pool.submit(_open, hub, h, c, e, wait, connect_timeout, keepalive) for h, c, e in addresses]
            outcomes = []
            for future in futures:
                try:
                    outcomes.append(future.result())
                except Exception as failure:
                    outcomes.append(failure)
        failures = [(address, o) for address, o in zip(addresses, outcomes) if isinstance(o, BaseException)]
        if failures:
            for o in outcomes:
                if isinstance(o, Instance):
                    o.close()
            (host, cport, eport), failure = failures[0]
            raise _named(failure, _core.instance_name(host, int(cport), int(eport))) from failure
        self.instances = outcomes

    def send_all(self, id, *params, timeout=30.0):
        """The same request to every instance at once; a reply each, in the
        fleet's order. A failure raises, naming its instance, once every
        request has ended."""
        with ThreadPoolExecutor(len(self.instances)) as pool:
            futures = [pool.submit(i.send, id, *params, timeout=timeout) for i in self.instances]
            replies = []
            failure = None
            for inst, future in zip(self.instances, futures):
                try:
                    replies.append(future.result())
                except Error as f:
                    failure = failure or _named(f, inst.name)
        if failure:
            raise failure
        return replies

    def events(self, timeout=1.0, count=None):
        """Every instance's lines merged in the order they came; each event's
        instance says whose it is."""
        return _lines(self.instances, timeout, count)

    def expect(self, patterns, timeout=30.0, instance=None):
        """The first line that a pattern matches, of any instance or of the one
        given (an Instance, its name or its index)."""
        return _expect(self._members(instance), patterns, timeout)

    def _members(self, instance):
        if instance is None:
            return self.instances
        if isinstance(instance, Instance):
            return [instance]
        if isinstance(instance, int):
            return [self.instances[instance]]
        for i in self.instances:
            if i.name == instance or i.host == instance:
                return [i]
        raise KeyError(f"keine Instanz {instance!r} in der Gruppe")

    def close(self):
        for i in self.instances:
            i.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __iter__(self):
        return iter(self.instances)

    def __len__(self):
        return len(self.instances)

    def __getitem__(self, index):
        return self.instances[index]

    def __repr__(self):
        return f"<brenvo.Fleet {', '.join(i.name for i in self.instances)}>"
