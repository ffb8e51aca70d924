#!/usr/bin/python3
# FTP test peer on a free loopback port (pyftpdlib). Usage:
#   ftp_server.py ROOT PASSWORD
# Users: "strevio" (full rights) and "reader" (list and read only), both rooted at
# ROOT with PASSWORD. Prints the port on one line when it listens; stops by itself
# when the process that started it has gone.
import os
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, password = sys.argv[1], sys.argv[2]
os.makedirs(root, exist_ok=True)
authorizer = DummyAuthorizer()
authorizer.add_user("strevio", password, root, perm="elradfmwMT")
authorizer.add_user("reader", password, root, perm="elr")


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
