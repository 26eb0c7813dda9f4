"""The failures of brenvo's calls; each carries the program's German words."""


class Error(Exception):
    """Any failure of a brenvo call."""


class Unreachable(Error, ConnectionError):
    """The instance cannot be reached: no such host, no route, no answer."""


class NotFound(Unreachable):
    """Discovery found no instance."""


class Refused(Error, ConnectionRefusedError):
    """The host refused the connection: nothing listens on the port."""


class Timeout(Error, TimeoutError):
    """A wait ran out before what it waited for came."""


class ConnectionLost(Error, ConnectionError):
    """The connection ended: the instance closed it, or it broke."""


class BadReply(Error):
    """The instance's reply cannot be taken ("Ungültige Antwort.")."""


class DroppedWarning(UserWarning):
    """Event lines were dropped from a full buffer before a wait saw them."""
