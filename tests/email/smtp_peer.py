#!/usr/bin/python3
"""A mail server for the e-mail tests, on 127.0.0.1.

Usage: smtp_peer.py PORT OUTDIR [--tls none|starttls|implicit] [--cert PEM --key PEM]
                    [--user NAME --password SECRET] [--smtputf8]

Each accepted message is written to OUTDIR/N.json (envelope sender,
recipients, whether the session was under TLS and authenticated, the raw
content, the MAIL FROM parameters, and From, To and Reply-To as Python's
e-mail parser decodes them under its strict policy). A sender or recipient that begins with "reject" is refused with
550. "ready" is printed once the port listens.
"""
import argparse
import asyncio
import email
import email.policy
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult


def main():
    p = argparse.ArgumentParser()
    p.add_argument("port", type=int)
    p.add_argument("outdir")
    p.add_argument("--tls", default="none", choices=["none", "starttls", "implicit"])
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user")
    p.add_argument("--password", default="")
    p.add_argument("--smtputf8", action="store_true")
    a = p.parse_args()

    ctx = None
    if a.tls != "none":
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(a.cert, a.key)

    count = [0]

    class Handler:
        async def handle_MAIL(self, server, session, envelope, address, options):
            if address.startswith("reject"):
                return "550 5.1.0 sender refused"
            envelope.mail_from = address
            envelope.mail_options.extend(options)
            return "250 OK"

        async def handle_RCPT(self, server, session, envelope, address, options):
            if address.startswith("reject"):
                return "550 5.1.1 recipient refused"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            count[0] += 1
            decoded = {}
            try:
                msg = email.message_from_bytes(envelope.original_content, policy=email.policy.strict)
                for name in ("From", "To", "Reply-To", "Auto-Submitted"):
                    if msg[name] is not None:
                        decoded[name] = str(msg[name])
            except Exception as e:  # noqa: BLE001 - the test reads the reason
                decoded["error"] = repr(e)
            record = {
                "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos,
                "tls": session.ssl is not None or a.tls == "implicit",
                "authenticated": bool(session.authenticated),
                "content": envelope.original_content.decode("utf-8", "replace"),
                "mail_options": envelope.mail_options,
                "decoded": decoded,
            }
            tmp = os.path.join(a.outdir, "%d.tmp" % count[0])
            with open(tmp, "w") as f:
                json.dump(record, f)
            os.rename(tmp, os.path.join(a.outdir, "%d.json" % count[0]))
            return "250 OK"

    def authenticator(server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode() if isinstance(auth_data.login, bytes) else auth_data.login
        password = auth_data.password.decode() if isinstance(auth_data.password, bytes) else auth_data.password
        ok = a.user is not None and login == a.user and password == a.password
        # Not handled: the server answers a failure with its own 535.
        return AuthResult(success=ok, handled=ok)

    def factory():
        kw = {}
        if a.tls == "starttls":
            kw["tls_context"] = ctx
        if a.user is not None:
            kw["authenticator"] = authenticator
            # Under implicit TLS the session is encrypted from the start.
            kw["auth_require_tls"] = a.tls == "starttls"
        return SMTP(Handler(), hostname="peer.test", enable_SMTPUTF8=a.smtputf8, **kw)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(factory, host="127.0.0.1", port=a.port, ssl=ctx if a.tls == "implicit" else None))
    print("ready", flush=True)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(main())
