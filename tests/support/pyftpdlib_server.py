"""pyftpdlib serving a directory to anonymous users, read-only, on 127.0.0.1, for the
interop tests. Every command, every reply and every transfer goes to the log file, one line
each, prefixed with the client's address and port (one prefix per control connection):

    127.0.0.1:40312-[anonymous] <- rest 1165084
    127.0.0.1:40312-[anonymous] -> 350 Restarting at position 1165084.
    127.0.0.1:40312-[anonymous] RETR /tmp/x/pub/f.bin completed=0 bytes=1179648 seconds=0.01

Usage: python3 pyftpdlib_server.py ROOT PORT LOG
Passive data connections listen on ports the system picks. Runs until it is signalled.
"""

import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, port, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]

    handler = logging.FileHandler(log)  # flushed after every line
    handler.setFormatter(logging.Formatter("%(message)s"))
    logger = logging.getLogger("pyftpdlib")
    logger.setLevel(logging.DEBUG)  # DEBUG logs every command and reply
    logger.addHandler(handler)
    logger.propagate = False

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root)  # list and retrieve only

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.permit_foreign_addresses = False
    server = FTPServer(("127.0.0.1", port), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
