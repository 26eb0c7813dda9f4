"""The pytest plugin, run by pytester on small test files."""

import os
import xml.etree.ElementTree as ET

import pytest


def run(pytester, source, *args):
    pytester.makepyfile(source)
    return pytester.runpytest_subprocess("-p", "no:cacheprovider", *args)


def test_the_fixtures_start_and_stop_the_peer_and_leave_no_process(pytester):
    pids = pytester.path / "pids"
    result = run(pytester, f"""
        import pytest

        def test_peer_with_options(brenvo_peer):
            peer = brenvo_peer(event_text="Auftrag %n fertig", event_interval=20)
            open({str(pids)!r}, "a").write(f"{{peer.process.pid}}\\n")
            import brenvo as b
            with b.connect(peer.host, peer.command_port, peer.event_port) as inst:
                assert inst.expect(r"Auftrag 2 fertig", timeout=5).text == "Auftrag 2 fertig"

        def test_brenvo(brenvo, brenvo_peer):
            assert brenvo.send(5, "a", "b", timeout=5).fields == ["OK", "5", "a", "b"]
            assert brenvo.expect(r"^Ereignis \\d+$", timeout=5)
    """)
    result.assert_outcomes(passed=2)
    started = [int(p) for p in pids.read_text().split()]
    assert started
    for pid in started:
        assert not os.path.exists(f"/proc/{pid}") or "Z" in open(f"/proc/{pid}/stat").read().split()[2]


def test_fail_on_fails_the_test_and_names_the_line(pytester):
    result = run(pytester, """
        import pytest, time

        @pytest.mark.brenvo_fail_on(r"Störung|Panik")
        def test_sees_a_fault(brenvo_peer):
            import brenvo as b
            peer = brenvo_peer(event_text="Gerät %n", event_interval=10)
            with b.connect(peer.host, peer.command_port, peer.event_port) as inst:
                inst.send_line("Störung 7", timeout=5)  # the peer tells each request as an event
                inst.expect("Störung", timeout=5)

        @pytest.mark.brenvo_fail_on(r"Störung")
        def test_sees_none(brenvo):
            brenvo.expect("Ereignis", timeout=5)
    """)
    result.assert_outcomes(passed=1, failed=1)
    result.stdout.fnmatch_lines([
        "*brenvo_fail_on('Störung|Panik'): 127.0.0.1:* sandte um 20??-??-??T??:??:??.???* die Zeile 'Kommando: Störung 7'*",
    ])
    result.stdout.fnmatch_lines(["*- brenvo events -*", "127.0.0.1:* Zeilen):", "  20??-* Gerät 1"])
    result.stdout.fnmatch_lines(["*- brenvo peer -*", "brenvo-peer auf 127.0.0.1, Kommando-Port *, Protokoll *peer-1.log"])


def test_junit_xml_holds_each_tests_events(pytester):
    result = run(pytester, """
        def test_one(brenvo):
            brenvo.expect("Ereignis 3$", timeout=5)

        def test_two(brenvo_peer):
            assert brenvo_peer().command_port
    """, "--junitxml=out.xml")
    result.assert_outcomes(passed=2)
    cases = {c.get("name"): c for c in ET.parse(pytester.path / "out.xml").getroot().iter("testcase")}
    out = cases["test_one"].find("system-out").text
    assert out.startswith("127.0.0.1:") and "Ereignis 1\n" in out and "Ereignis 3" in out
    assert cases["test_two"].find("system-out") is None  # it connected to nothing


def test_brenvo_host_connects_elsewhere(pytester, brenvo_peer, monkeypatch):
    outer = brenvo_peer(event_text="Draußen %n", event_interval=20)
    monkeypatch.delenv("BRENVO_PEER")  # a rig with a real instance has no peer program
    result = run(pytester, """
        def test_elsewhere(brenvo):
            assert brenvo.expect("Draußen 2", timeout=5).text == "Draußen 2"
    """, "--brenvo-host", "127.0.0.1", "--brenvo-command-port", str(outer.command_port),
        "--brenvo-event-port", str(outer.event_port))
    result.assert_outcomes(passed=1)
    assert "Kommando-Verbindung geöffnet" in outer.log_text()


def test_a_peer_that_cannot_start_says_why(pytester):
    result = run(pytester, """
        def test_bad_option(brenvo_peer):
            brenvo_peer(event_interval="nie")
    """)
    result.assert_outcomes(errors=0, failed=1)
    result.stdout.fnmatch_lines(["*brenvo-peer endete mit 2: brenvo-peer: --event-interval braucht eine Zahl*"])


def rig_example():
    """The rig's test of docs/python.md, as it stands there."""
    doc = os.path.join(os.environ["BRENVO_SCRIPTS"], "..", "docs", "python.md")
    text = open(doc, encoding="utf-8").read()
    block = text.split("<!-- rig example", 1)[1].split("```python\n", 1)[1]
    return block.split("\n```\n", 1)[0] + "\n"


@pytest.mark.parametrize("elsewhere", [False, True], ids=["own peer", "--brenvo-host"])
def test_the_documented_rig_example_runs_as_it_stands(pytester, brenvo_peer, elsewhere):
    args = []
    if elsewhere:
        peer = brenvo_peer()
        args = ["--brenvo-host", peer.host, "--brenvo-command-port", str(peer.command_port),
                "--brenvo-event-port", str(peer.event_port)]
    result = run(pytester, rig_example(), *args)
    result.assert_outcomes(passed=2)
