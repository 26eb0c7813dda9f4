"""Several instances at once: a request to all, their lines merged, waits
over all or one."""

import pytest

import brenvo


@pytest.fixture
def peers(brenvo_peer):
    return [brenvo_peer(event_text=f"Gerät {n} Ereignis %n", event_interval=5, no_command_events=True)
            for n in range(3)]


def test_send_all_gives_a_reply_from_each_in_order(peers):
    with brenvo.Fleet(peers) as fleet:
        replies = fleet.send_all(5, "a", timeout=5)
        assert [r.text for r in replies] == ["OK;5;a"] * 3
        assert [r.instance for r in replies] == list(fleet)
        assert [i.command_port for i in fleet] == [p.command_port for p in peers]


def test_merged_events_carry_their_instance_and_keep_each_ones_order(peers):
    with brenvo.Fleet(peers) as fleet:
        seen = {i.name: [] for i in fleet}
        for ev in fleet.events(timeout=2, count=600):
            seen[ev.instance.name].append(ev.text)
        assert sum(map(len, seen.values())) == 600
        for n, inst in enumerate(fleet):
            texts = seen[inst.name]
            assert len(texts) > 20
            assert texts == [f"Gerät {n} Ereignis {k}" for k in range(1, len(texts) + 1)]
        times = [ev.time_ns for ev in fleet.events(timeout=2, count=100)]
        assert times == sorted(times)


def test_expect_over_all_or_one_instance(peers):
    with brenvo.Fleet([(p.host, p.command_port, p.event_port) for p in peers]) as fleet:
        ev = fleet.expect(r"Gerät [12] Ereignis 5$", timeout=5)
        assert ev.instance in (fleet[1], fleet[2]) and ev.text.endswith("Ereignis 5")
        ev = fleet.expect(r"Ereignis 9$", timeout=5, instance=fleet[0].name)
        assert (ev.instance, ev.text) == (fleet[0], "Gerät 0 Ereignis 9")
        assert all(b.instance is fleet[0] for b in ev.before)
        ev = fleet.expect(r"Ereignis", timeout=5, instance=2)
        assert ev.instance is fleet[2]


def test_a_failure_names_its_instance(brenvo_peer):
    good = brenvo_peer()
    with pytest.raises(brenvo.Refused, match=r"^127\.0\.0\.1:1: Socket-Fehler # 10061"):
        brenvo.Fleet([good, ("127.0.0.1", 1, 2)])
    peer = brenvo_peer()
    with brenvo.Fleet([good, peer]) as fleet:
        peer.stop()
        with pytest.raises(brenvo.ConnectionLost, match=f"^127\\.0\\.0\\.1:{peer.command_port}: "):
            fleet.send_all(1, timeout=5)
