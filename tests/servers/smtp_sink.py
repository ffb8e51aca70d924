#!/usr/bin/python3
# SMTP test peer (aiosmtpd) on a loopback port: STARTTLS required, then AUTH with one
# user; every accepted message is written to OUTDIR as N.json (envelope, headers,
# plain-text body, attachments saved as N-I.bin). Usage:
#   smtp_sink.py OUTDIR PORT USER PASSWORD CERT KEY
# Prints "READY" when it listens; stops by itself when the process that started it
# has gone.
import email
import hashlib
import json
import os
import ssl
import sys
import time
from email import policy

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

outdir, port, user, password, cert, key = sys.argv[1:7]
os.makedirs(outdir, exist_ok=True)


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = (auth_data.login.decode() == user and auth_data.password.decode() == password)
    return AuthResult(success=ok, handled=False)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        msg = email.message_from_bytes(envelope.content, policy=policy.default)
        body = msg.get_body(preferencelist=("plain",))
        number = len([n for n in os.listdir(outdir) if n.endswith(".json")])
        attachments = []
        for i, part in enumerate(msg.iter_attachments()):
            data = part.get_payload(decode=True) or b""
            path = os.path.join(outdir, "%d-%d.bin" % (number, i))
            with open(path, "wb") as f:
                f.write(data)
            attachments.append({"filename": part.get_filename(), "path": path,
                                "sha256": hashlib.sha256(data).hexdigest()})
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "subject": msg["Subject"],
            "from": msg["From"],
            "to": msg["To"],
            "reply_to": msg["Reply-To"],
            "body": body.get_content() if body is not None else None,
            "attachments": attachments,
            "tls": session.ssl is not None,
            "authenticated": bool(session.authenticated),
        }
        name = os.path.join(outdir, "%d.json" % number)
        with open(name + ".part", "w") as f:
            json.dump(record, f)
        os.rename(name + ".part", name)
        return "250 Message accepted"


context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
controller = Controller(Handler(), hostname="127.0.0.1", port=int(port),
                        tls_context=context, require_starttls=True,
                        authenticator=authenticate, auth_require_tls=True)
controller.start()
print("READY", flush=True)
parent = os.getppid()
while os.getppid() == parent:
    time.sleep(1)
controller.stop()
