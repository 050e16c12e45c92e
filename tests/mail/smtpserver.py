#!/usr/bin/env python3
"""A mail server on loopback for the digest's tests (aiosmtpd): STARTTLS on
a given certificate, a login, and each message saved as a file. What it
does is read from a mode file at every connection, so a test can turn a
failing server into a working one without moving it:

  ok       accepts the login and the message
  badauth  refuses every login (535)
  refuse   refuses the sender (554) with a reason
  silent   takes the connection and never answers
  drop     closes the connection in the middle of the message

Whatever the mode, an address at refused.example is refused (550).

Prints "PORT <n>" once it listens; runs until killed."""

import argparse
import asyncio
import ssl
import sys
import logging
from pathlib import Path

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def main():
    # aiosmtpd's notices (a deprecation on every login, the rest of a
    # dropped message read as commands) are not the test's.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--mode-file", required=True)
    p.add_argument("--maildir", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    args = p.parse_args()
    mode_file = Path(args.mode_file)
    maildir = Path(args.maildir)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)

    def mode():
        return mode_file.read_text().strip()

    class Handler:
        async def handle_MAIL(self, server, session, envelope, address, options):
            if mode() == "refuse":
                return "554 5.7.1 Sender refused by local policy"
            envelope.mail_from = address
            envelope.mail_options.extend(options)
            return "250 OK"

        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address.endswith("@refused.example"):
                return "550 5.1.1 No such user here"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            n = len(list(maildir.iterdir()))
            path = maildir / f"{n:03d}.eml"
            tmp = maildir / f".{n:03d}.tmp"
            tmp.write_bytes(envelope.original_content)
            (maildir / f".{n:03d}.rcpt").write_text("\n".join(envelope.rcpt_tos))
            tmp.rename(path)
            return "250 Message accepted"

    def authenticate(server, session, envelope, mechanism, data):
        ok = (mode() != "badauth" and isinstance(data, LoginPassword)
              and data.login.decode() == args.user and data.password.decode() == args.password)
        return AuthResult(success=ok, handled=False)

    class Server(SMTP):
        async def smtp_DATA(self, arg):
            if mode() != "drop":
                return await super().smtp_DATA(arg)
            await self.push("354 End data with <CR><LF>.<CR><LF>")
            await self._reader.readuntil(b"\r\n")
            self.transport.abort()

    class Silent(asyncio.Protocol):
        def connection_made(self, transport):
            self.transport = transport  # held open, never answered

    def factory():
        if mode() == "silent":
            return Silent()
        return Server(Handler(), hostname="localhost", tls_context=context, require_starttls=True,
                      auth_required=True, auth_require_tls=True, authenticator=authenticate)

    async def serve():
        server = await asyncio.get_running_loop().create_server(factory, "127.0.0.1", 0)
        print(f"PORT {server.sockets[0].getsockname()[1]}", flush=True)
        await asyncio.Event().wait()

    asyncio.run(serve())


if __name__ == "__main__":
    sys.exit(main())
