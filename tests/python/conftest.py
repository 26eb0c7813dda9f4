"""What the Python tests share: pytester, and a peer of the tests' own
that takes both channels and never answers."""

import os
import socket
import subprocess
import threading

import pytest

pytest_plugins = ["pytester"]


class SilentPeer:
    """Listens on two loopback ports, takes every connection and says nothing."""

    def __init__(self):
        self.sockets = []
        self.accepted = []
        for _ in range(2):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            s.listen()
            self.sockets.append(s)
        self.command_port = self.sockets[0].getsockname()[1]
        self.event_port = self.sockets[1].getsockname()[1]
        self.threads = [threading.Thread(target=self._take, args=(s,), daemon=True) for s in self.sockets]
        for t in self.threads:
            t.start()

    def _take(self, listener):
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            self.accepted.append(conn)

    def close(self):
        for s in self.sockets:
            s.shutdown(socket.SHUT_RDWR)
            s.close()
        for c in self.accepted:
            c.close()


@pytest.fixture
def silent_peer():
    peer = SilentPeer()
    yield peer
    peer.close()


def in_private_network():
    """Only there may a test broadcast."""
    script = os.path.join(os.environ["BRENVO_SCRIPTS"], "private-network")
    return subprocess.run([script]).returncode == 0
