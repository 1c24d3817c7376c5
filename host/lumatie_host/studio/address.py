"""The broker's address: `mqtt://user:password@host:port`, or `mqtts://` with TLS."""

import dataclasses
import os
import urllib.parse
from typing import Optional

PASSWORD_VARIABLE = "LUMATIE_BROKER_PASSWORD"

_PORTS = {"mqtt": 1883, "mqtts": 8883}


@dataclasses.dataclass(frozen=True)
class Address:
    """Where a broker is, and who is to be let in.

    `authorities` is a file of certificates that are trusted with TLS; None: the system's.
    """

    host: str
    port: int
    user: Optional[str] = None
    password: Optional[str] = dataclasses.field(default=None, repr=False)
    is_secure: bool = False
    authorities: Optional[str] = None

    def __str__(self) -> str:
        """Host and port, which may be shown to everybody."""
        return "%s:%d" % ("[%s]" % self.host if ":" in self.host else self.host, self.port)


def parse(text: str) -> Address:
    """The address that a text names; raises ValueError with words that do not show it.

    Letters that mean something in an address are written as %40 in names and passwords. Without
    a password there, that of the variable LUMATIE_BROKER_PASSWORD is taken, as it is.
    """
    try:
        parts = urllib.parse.urlsplit(text)
        port = parts.port
    except ValueError as error:
        raise ValueError("the broker's address cannot be read: %s" % error) from None
    if parts.scheme not in _PORTS or not parts.hostname:
        raise ValueError("the broker's address is not like mqtt://user:password@host:port")
    if parts.path not in ("", "/") or parts.fragment:
        raise ValueError("the broker's address has something behind host and port")
    query = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
    if set(query) - {"ca"} or (query and parts.scheme == "mqtt"):
        raise ValueError("behind the broker's address only ?ca=FILE can stand, with mqtts://")
    user = urllib.parse.unquote(parts.username or "") or None
    if parts.password is not None:
        password: Optional[str] = urllib.parse.unquote(parts.password)
    else:
        password = os.environ.get(PASSWORD_VARIABLE) if user else None
    return Address(
        parts.hostname,
        port or _PORTS[parts.scheme],
        user,
        password,
        parts.scheme == "mqtts",
        query["ca"][0] if "ca" in query else None,
    )
