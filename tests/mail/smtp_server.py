#!/usr/bin/env python3
"""A real SMTP server for the mail tests, on 127.0.0.1.

aiosmtpd with AUTH LOGIN, PLAIN and CRAM-MD5 offered over a plain connection, optionally STARTTLS
(--cert/--key) or TLS from the first byte (--implicit-tls). Every connection, log-in and accepted
message is appended to the events file as one JSON line before the server answers, so a client that
got its answer can read what the server saw. The listening port is printed on stdout; the server
ends when its stdin closes.
"""
import argparse
import asyncio
import base64
import email
import email.policy
import hashlib
import hmac
import json
import secrets
import socket
import ssl
import sys

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")

    def write(self, **fields):
        self.file.write(json.dumps(fields, ensure_ascii=False) + "\n")
        self.file.flush()


def uses_tls(server):
    return server.transport is not None and server.transport.get_extra_info("ssl_object") is not None


class Handler:
    def __init__(self, recorder, user, password):
        self.recorder = recorder
        self.user = user.encode()
        self.password = password.encode()

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.user
              and hmac.compare_digest(auth_data.password, self.password))
        self.recorder.write(event="auth", mechanism=mechanism, login=auth_data.login.decode("utf-8", "replace"),
                            success=ok, tls=uses_tls(server))
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    # AUTH CRAM-MD5 (aiosmtpd has only LOGIN and PLAIN built in).
    async def auth_CRAM__MD5(self, server, args):
        challenge = ("<%s@127.0.0.1>" % secrets.token_hex(8)).encode()
        response = await server.challenge_auth(challenge)
        if response is MISSING:
            return AuthResult(success=False)
        login, _, digest = response.rpartition(b" ")
        expected = hmac.new(self.password, challenge, hashlib.md5).hexdigest().encode()
        ok = login == self.user and hmac.compare_digest(digest, expected)
        self.recorder.write(event="auth", mechanism="CRAM-MD5", login=login.decode("utf-8", "replace"),
                            success=ok, tls=uses_tls(server))
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(login, b""))

    async def handle_DATA(self, server, session, envelope):
        self.recorder.write(event="message", mail_from=envelope.mail_from, rcpt_tos=envelope.rcpt_tos,
                            data=base64.b64encode(envelope.original_content).decode(),
                            login=(session.auth_data.login.decode("utf-8", "replace")
                                   if isinstance(session.auth_data, LoginPassword) else None),
                            tls=uses_tls(server), **decoded(envelope.original_content))
        return "250 2.0.0 OK"


def decoded(raw):
    """The message as a mail reader sees it (Python's own MIME and RFC 2047 decoding)."""
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    defects = [type(d).__name__ for d in msg.defects]
    headers = {}
    for name, value in msg.items():
        defects += [type(d).__name__ for d in getattr(value, "defects", [])]
        headers.setdefault(name, []).append(str(value))

    def mailboxes(name):
        value = msg[name]
        return [[a.display_name, a.addr_spec] for a in value.addresses] if value is not None else []

    lines = raw.split(b"\r\n")
    return dict(headers=headers, subject=str(msg["Subject"]), from_=mailboxes("From"), to=mailboxes("To"),
                cc=mailboxes("Cc"), date_ok=msg["Date"] is not None and msg["Date"].datetime is not None,
                content_type=msg.get_content_type(), charset=msg.get_content_charset(),
                transfer_encoding=msg.get("Content-Transfer-Encoding"), body=msg.get_content(),
                lines_end_crlf=b"\n" not in raw.replace(b"\r\n", b"") and b"\r" not in raw.replace(b"\r\n", b""),
                longest_line=max(len(line) for line in lines), defects=defects)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--events", required=True)
    parser.add_argument("--user", default="smtp-user")
    parser.add_argument("--password", default="smtp-secret")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--implicit-tls", action="store_true")
    args = parser.parse_args()

    recorder = Recorder(args.events)
    handler = Handler(recorder, args.user, args.password)
    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    class RecordingSMTP(SMTP):
        def connection_made(self, transport):
            if self._original_transport is None:
                recorder.write(event="connect")
            super().connection_made(transport)

    def factory():
        return RecordingSMTP(handler, hostname="peltosms-test", auth_require_tls=False,
                             authenticator=handler.authenticate,
                             tls_context=None if args.implicit_tls else context)

    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", args.port))
    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(
        loop.create_server(factory, sock=sock, ssl=context if args.implicit_tls else None))
    print(sock.getsockname()[1], flush=True)
    # The test holds our stdin open; when it ends, even by a crash, the server ends too.
    loop.add_reader(sys.stdin.fileno(), lambda: sys.stdin.buffer.read1(4096) or loop.stop())
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(main())
