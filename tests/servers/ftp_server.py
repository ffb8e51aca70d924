#!/usr/bin/python3
# FTP test peer on a free loopback port (pyftpdlib). Usage:
#   ftp_server.py ROOT PASSWORD [CERTFILE]
# Users: "strevio" (full rights) and "reader" (list and read only), both rooted at
# ROOT with PASSWORD. With CERTFILE (certificate and key, PEM) the server speaks
# explicit FTPS and refuses logins and transfers that are not protected by TLS.
# Prints the port on one line when it listens; stops by itself when the process that
# started it has gone.
import os
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, password = sys.argv[1], sys.argv[2]
certfile = sys.argv[3] if len(sys.argv) > 3 else None
os.makedirs(root, exist_ok=True)
authorizer = DummyAuthorizer()
authorizer.add_user("strevio", password, root, perm="elradfmwMT")
authorizer.add_user("reader", password, root, perm="elr")


if certfile:
    # Needs pyOpenSSL (python3-openssl).
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

    class DataHandler(TLS_DTPHandler):
        # Clients such as libcurl shake hands on the data connection before they send
        # the transfer command; pyftpdlib would close a data connection that is
        # readable that early, so it stays open while the handshake runs.
        def readable(self):
            if getattr(self, "_ssl_accepting", False):
                return True
            return super().readable()

    class Handler(TLS_FTPHandler):
        auth_failed_timeout = 0.1
        certfile = sys.argv[3]
        dtp_handler = DataHandler
        tls_control_required = True
        tls_data_required = True
else:
    class Handler(FTPHandler):
        auth_failed_timeout = 0.1


Handler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.address[1], flush=True)


def watch_parent(parent=os.getppid()):
    while os.getppid() == parent:
        time.sleep(1)
    os._exit(0)


threading.Thread(target=watch_parent, daemon=True).start()
server.serve_forever()
