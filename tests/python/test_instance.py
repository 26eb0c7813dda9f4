"""brenvo against brenvo-peer: requests, waits, failures, and what a wait
does to the interpreter."""

import os
import re
import signal
import subprocess
import threading
import time

import pytest

import brenvo
from conftest import in_private_network


def connect(peer, **kw):
    return brenvo.connect(peer.host, peer.command_port, peer.event_port, **kw)


@pytest.mark.parametrize("request_args, text, fields", [
    ((5, "a", "b"), "OK;5;a;b", ["OK", "5", "a", "b"]),
    ((7,), "OK;7", ["OK", "7"]),
    ((-2147483648, "Grüße ✓", 3.5), "OK;-2147483648;Grüße ✓;3.5", ["OK", "-2147483648", "Grüße ✓", "3.5"]),
    ((1, "x", ""), "OK;1;x;", ["OK", "1", "x"]),
])
def test_send_gives_the_reply_and_its_fields(brenvo_peer, request_args, text, fields):
    with connect(brenvo_peer()) as inst:
        reply = inst.send(*request_args, timeout=5)
        assert (reply.text, reply.fields, reply.instance) == (text, fields, inst)
        raw = inst.send_line("!roh;;", timeout=5)
        assert (raw.text, raw.fields) == ("OK;!roh;;", ["OK", "!roh", ""])


def test_an_empty_reply_is_bad_and_the_connection_stays(brenvo_peer, tmp_path):
    replies = tmp_path / "replies"
    replies.write_text("\n\n")
    with connect(brenvo_peer(reply_file=replies)) as inst:
        for _ in range(2):
            with pytest.raises(brenvo.BadReply, match="^Ungültige Antwort.$"):
                inst.send(1, timeout=5)
        assert inst.send(2, timeout=5).text == "OK;2"


def test_connect_failures_have_their_own_exception_and_words(brenvo_peer):
    with pytest.raises(brenvo.Refused, match="^Socket-Fehler # 10061Verbindung abgelehnt.$") as refused:
        brenvo.connect("127.0.0.1", 1, 2)
    assert isinstance(refused.value, ConnectionRefusedError)
    with pytest.raises(brenvo.Unreachable, match="^Socket-Fehler # 1100[1-4]"):
        brenvo.connect("kein-solcher-rechner.invalid", 1, 2)


def test_wait_takes_a_peer_that_starts_later_and_says_when_it_gave_up(brenvo_peer):
    with pytest.raises(brenvo.Refused, match=r"^127\.0\.0\.1:1 war binnen 1 s nicht zu erreichen: Socket-Fehler # 10061"):
        brenvo.connect("127.0.0.1", 1, 2, wait=1)

    # A port that is free now, taken by a peer 2 s later.
    first = brenvo_peer()
    command_port, event_port = first.command_port, first.event_port
    first.stop()
    later = {}
    starter = threading.Timer(2, lambda: later.setdefault(
        "peer", brenvo_peer(command_port=command_port, event_port=event_port)))
    starter.start()
    try:
        began = time.monotonic()
        with brenvo.connect("127.0.0.1", command_port, event_port, wait=20) as inst:
            assert time.monotonic() - began >= 1.5
            assert inst.send(3, timeout=5).text == "OK;3"
    finally:
        starter.join()


def test_expect_finds_a_line_that_came_before_it_was_asked(brenvo_peer):
    with connect(brenvo_peer(event_text="Auftrag %n fertig", event_interval=20, no_command_events=True)) as inst:
        deadline = time.monotonic() + 10
        while inst.kept < 5 and time.monotonic() < deadline:
            time.sleep(0.02)
        asked = time.time_ns()
        ev = inst.expect(r"Auftrag 3 fertig", timeout=5)
        assert ev.time_ns < asked  # it was there already
        assert ev.text == "Auftrag 3 fertig" and ev.instance is inst
        assert [b.text for b in ev.before] == ["Auftrag 1 fertig", "Auftrag 2 fertig"]
        assert (ev.match.group(), ev.match.span(), ev.index) == ("Auftrag 3 fertig", (0, 16), 0)
        assert ev.time.tzinfo is not None and abs(ev.time.timestamp() - time.time()) < 30
        # Used up to it: the next wait starts after it.
        assert inst.expect(r"Auftrag \d+", timeout=5).text == "Auftrag 4 fertig"


def test_expect_gives_the_groups_of_its_match(brenvo_peer):
    with connect(brenvo_peer(event_text="Auftrag %n fertig", event_interval=20, no_command_events=True)) as inst:
        m = inst.expect(r"Auftrag (?<nummer>\d+) (fertig)(?: mit (Fehler))?", timeout=5).match
        assert (m.group(), m.group(1), m["nummer"], m.group(1, 2)) == ("Auftrag 1 fertig", "1", "1", ("1", "fertig"))
        assert (m.groups(), m.groups("-"), m.groupdict()) == (("1", "fertig", None), ("1", "fertig", "-"),
                                                               {"nummer": "1"})
        assert (m.span(2), m.start("nummer"), m.end(3)) == ((10, 16), 8, -1)
        with pytest.raises(IndexError):
            m.group(4)
        literal = inst.expect("fertig", timeout=5).match  # a plain text is searched as text
        assert (literal.span(), literal.groups()) == ((10, 16), ())


@pytest.mark.parametrize("patterns, index, text", [
    ([r"Störung", r"Auftrag 2\b"], 1, "Auftrag 2"),
    ([r"Auftrag [2-9]", r"Auftrag 2"], 0, "Auftrag 2"),  # the first that matches a line wins
    ((r"nie", r"(?i)AUFTRAG 3"), 1, "Auftrag 3"),
])
def test_expect_with_several_patterns_says_which_matched(brenvo_peer, patterns, index, text):
    with connect(brenvo_peer(event_text="Auftrag %n", event_interval=20, no_command_events=True)) as inst:
        inst.expect("Auftrag 1$", timeout=5)
        ev = inst.expect(patterns, timeout=5)
        assert (ev.index, ev.text, ev.match.pattern) == (index, text, list(patterns)[index])


def test_expect_times_out_with_words_and_a_bad_pattern_is_refused(brenvo_peer):
    with connect(brenvo_peer(event_interval=50)) as inst:
        began = time.monotonic()
        with pytest.raises(brenvo.Timeout, match="^Binnen 0,5 s kam keine Zeile, auf die „Störung“ passt.$") as e:
            inst.expect("Störung", timeout=0.5)
        assert isinstance(e.value, TimeoutError)
        assert 0.4 < time.monotonic() - began < 5
        with pytest.raises(brenvo.Timeout, match=re.escape("auf die eines der Muster „a{9}“, „b{9}“ passt.")):
            inst.expect(["a{9}", "b{9}"], timeout=0.2)
        with pytest.raises(ValueError, match="Ungültiger Ausdruck „\\(“"):
            inst.expect("(", timeout=1)
        # The lines went on meanwhile, and none was lost.
        numbers = [int(ev.text.split()[1]) for ev in inst.events(timeout=1, count=20)]
        assert numbers == list(range(1, 21))


def test_lines_dropped_from_a_full_buffer_are_reported(brenvo_peer):
    most = brenvo._core.MOST_LINES
    with connect(brenvo_peer(event_interval=0, event_count=most + 500, no_command_events=True)) as inst:
        deadline = time.monotonic() + 60
        while inst._core.sequence < most + 500 and time.monotonic() < deadline:
            time.sleep(0.05)
        assert inst.kept == most
        with pytest.warns(brenvo.DroppedWarning, match="^500 Ereigniszeilen von .* wurden verworfen"):
            ev = inst.expect(r"^Ereignis \d+$", timeout=5)
        assert ev.text == "Ereignis 501" and inst.dropped == 500


def test_the_peer_closing_mid_wait_gives_connection_lost(brenvo_peer):
    peer = brenvo_peer(event_interval=10000)
    with connect(peer) as inst:
        threading.Timer(0.5, peer.stop).start()
        with pytest.raises(brenvo.ConnectionLost, match="^Die Verbindung zu 127.0.0.1:\\d+ ist beendet: "):
            inst.expect("nie", timeout=30)
        assert inst.ended
        with pytest.raises(brenvo.ConnectionLost):
            inst.send(1, timeout=5)


def test_a_reply_that_never_comes_times_out_and_ends_the_connection(silent_peer):
    with brenvo.connect("127.0.0.1", silent_peer.command_port, silent_peer.event_port) as inst:
        with pytest.raises(brenvo.Timeout, match="^Keine Antwort von .* binnen 0,3 s auf „1;x“"):
            inst.send(1, "x", timeout=0.3)
        assert inst.ended
        with pytest.raises(brenvo.ConnectionLost, match="Keine Antwort"):
            inst.send(2, timeout=5)


def test_events_gives_every_line_in_order_and_ends_after_the_quiet_time(brenvo_peer):
    with connect(brenvo_peer(event_interval=0, event_count=20000, no_command_events=True)) as inst:
        texts = [ev.text for ev in inst.events(timeout=1.0)]
        assert texts == [f"Ereignis {n}" for n in range(1, 20001)]
        # A loop left early uses up only the lines it took.
        assert list(inst.events(timeout=0.2)) == []


def test_events_left_early_keeps_the_rest(brenvo_peer):
    with connect(brenvo_peer(event_interval=0, event_count=100, no_command_events=True)) as inst:
        for ev in inst.events(timeout=5):
            if ev.text == "Ereignis 10":
                break
        assert [e.text for e in inst.events(timeout=0.5, count=2)] == ["Ereignis 11", "Ereignis 12"]
        assert inst.expect("Ereignis 100$", timeout=5).before[0].text == "Ereignis 13"


def test_a_wait_lets_other_threads_run(brenvo_peer):
    with connect(brenvo_peer(event_interval=10000)) as inst:
        turns = 0
        stop = threading.Event()

        def spin():
            nonlocal turns
            while not stop.is_set():
                turns += 1

        spinner = threading.Thread(target=spin)
        spinner.start()
        with pytest.raises(brenvo.Timeout):
            inst.expect("nie", timeout=1)
        stop.set()
        spinner.join()
        assert turns > 1000  # none at all while a wait held the interpreter's lock


def test_ctrl_c_ends_a_wait_and_a_request(brenvo_peer, silent_peer):
    def interrupt_soon():
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()

    with connect(brenvo_peer(event_interval=10000)) as inst:
        interrupt_soon()
        began = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            inst.expect("nie", timeout=60)
        assert time.monotonic() - began < 5
        assert inst.send(1, timeout=5).text == "OK;1"  # a wait ended so leaves the connection as it was
    with brenvo.connect("127.0.0.1", silent_peer.command_port, silent_peer.event_port) as inst:
        interrupt_soon()
        with pytest.raises(KeyboardInterrupt):
            inst.send(1, timeout=60)
        assert inst.ended


def test_a_thousand_connects_leave_no_descriptor_or_thread(brenvo_peer):
    peer = brenvo_peer(event_interval=1)

    def count():
        return len(os.listdir("/proc/self/fd")), len(os.listdir("/proc/self/task"))

    with connect(peer) as inst:  # whatever a first connect sets up once
        inst.expect("Ereignis", timeout=5)
    before = count()
    for n in range(1000):
        inst = connect(peer)
        if n % 100 == 0:
            inst.expect("Ereignis", timeout=5)
        inst.close()
        del inst
    assert count() == before


@pytest.mark.skipif(not in_private_network(), reason="broadcasts only inside a private network namespace")
def test_discovery_finds_the_peer_and_says_when_none_answers(brenvo_peer):
    peer = brenvo_peer(discovery_bind="0.0.0.0")
    assert brenvo.find(port=peer.command_port) == "127.0.0.1"
    assert brenvo.find_all(port=peer.command_port) == ["127.0.0.1"]
    began = time.monotonic()
    with pytest.raises(brenvo.NotFound, match="^Kein aktives Brenvo gefunden.$"):
        brenvo.find(timeout=3, port=peer.event_port)
    assert time.monotonic() - began < 10
    assert brenvo.find_all(port=peer.event_port) == []
