r"""Pairing HTTPS server of velmor-cloud-stub: the cloud server to which the tunnel agent posts a
pairing (the gateway's SID, the pairing key the phone sent, its MAC address and password) and which
answers the device token.

It runs only when --pairing is given, on a TCP listener and threads of its own, with TLS 1.2 or later
(rendezvous.py's HTTPS server parts). One request per connection: the answer closes it.

Options (all given to velmor_cloud_stub.py):
  --pairing IP:PORT              listen for HTTPS there (port 0 picks one); without it no pairing
                                 server runs
  --pairing-tls-cert FILE        PEM certificate chain the server presents (leaf first); default the
                                 --rendezvous-cert file
  --pairing-tls-key FILE         PEM private key of that certificate (unencrypted); default the
                                 --rendezvous-key file. One of the pair given alone is an error, and
                                 so is --pairing with neither pair.
  --pairing-token TEXT           the device token answered; default "stub-device-token" (any text,
                                 also with TAB or line breaks, JSON-escaped in the answer)
  --pairing-no-token             answer {"messages":{}} instead of the token
  --pairing-body TEXT            answer TEXT (as UTF-8, verbatim, Content-Type application/json)
                                 instead of the token; for other shapes: '{"velmor_device_token":"t"}',
                                 '{"messages":{"velmor_device_token":7}}', 'not json', ...
  --pairing-status N             answer with HTTP status N (200 to 599) instead of 200, the body
                                 unchanged: with the token, unless one of the two options above
  --pairing-ctk TEXT             the client token the Velmor-CTK header must equal; without it any
                                 non-empty value is taken
  --pairing-expect NAME=VALUE    body member NAME must be present and equal VALUE (the name ends at the
                                 first "="; VALUE may be empty); repeatable, the last one for a NAME
                                 holds. For a second pairing: the password and MAC address sent first.
On start the stub prints "pairing listening PORT" on standard output, after its "listening PORT" line
and any "rendezvous listening PORT" line. A certificate or key that cannot be loaded, or a listener
that cannot be opened, ends the stub with status 1 and a message on standard error before any of
them. rendezvous.py shows how to make a test CA and a certificate for the kit's pairing host name.

The request, checked in this order (the first failure is answered, with an empty body):
  method POST                                                 else 405 (the body is not read)
  Content-Length present, a number, at most 65536             else 411, 400, 413 (body not read)
  path /v1.1/users/ACCOUNT/devices, no query, ACCOUNT one
    non-empty segment                                         else 404
  ACCOUNT: only characters that may stand in a path segment
    (letters, digits, -._~!$&'()*+,;=:@) and %XX escapes;
    the escapes are decoded                                   else 400
  Content-Type application/json (parameters allowed)          else 415
  header Velmor-CTK present and not empty                     else 401
    and equal to --pairing-ctk when given                     else 403
  body one JSON object (UTF-8)                                else 400
  members "velmor_sid" and "velmor_pairing_key" strings;
    "mac_address" and "password", left out or strings         else 400
  each --pairing-expect member present and equal              else 403
Then the answer: status 200 (or --pairing-status), Content-Type application/json, the body
{"messages":{"velmor_device_token":TOKEN}} (compact, or what the options above say). Members
beyond the four are ignored; their order is not checked but logged.

Log lines (the stub's log, one line each, flushed at once):
    pair req peer=IP:PORT status=N method=METHOD path=PATH host=HOST type=TYPE ctk_len=N len=N
        [account=ACCOUNT] [members=NAME,...] [velmor_sid=SID] [key_len=N] [mac_address=MAC]
        [password_len=N] answer=token|none|body|- [reason=REASON]
    pair fail peer=IP:PORT tls REASON
    pair fail peer=IP:PORT REASON
req (one line, written as shown above wrapped) comes once for every request whose head was read,
logged before the answer goes out. status is the answered status; len the body bytes read (0 when
not read); ctk_len the length of the Velmor-CTK value ("-" when missing). Every value is one word:
bytes outside printable ASCII, blanks and "%" are written %XX (PATH keeps its "%" as sent, so it
reads as in the request line), a missing header as "-". account is the decoded account (so "a%2Fb"
in the path logs account=a/b), given once ACCOUNT passed its check. members lists the body's member
names in the order sent (duplicates repeated), given once the body is a JSON object; velmor_sid and
mac_address are the values sent; the pairing key and the password are secrets and only their
lengths in UTF-8 bytes are logged (key_len, password_len; each only when that member is a string).
answer: token (the token body), none (--pairing-no-token), body (--pairing-body), - (a refusal).
reason, on a refusal only: method, length, path, account, type, ctk, body, member:NAME (missing or
not a string), expect:NAME. Neither the Velmor-CTK value nor the token is ever logged.
fail lines are as rendezvous.py's: a failed TLS handshake (a client that does not trust the CA or
checks another name), or a connection that ended without an answer (time-out, short body, a
request head that HTTP refuses).

Each connection runs on a thread of its own with a 5 s time-out on every read and write.
"""

import argparse
import json
import re
import urllib.parse

import rendezvous

PATH = re.compile(r"/v1\.1/users/([^/?#]+)/devices")
# What may stand in a path segment unescaped, and escapes.
SEGMENT = re.compile(r"(?:[A-Za-z0-9\-._~!$&'()*+,;=:@]|%[0-9A-Fa-f]{2})+")
REQUIRED = ("velmor_sid", "velmor_pairing_key")
OPTIONAL = ("mac_address", "password")
DEFAULT_TOKEN = "stub-device-token"


def word(value):
    """A value for the log as one word: bytes outside printable ASCII, blank and % as %XX. Text is
    taken as UTF-8."""
    if value is None:
        return "-"
    data = value if isinstance(value, bytes) else value.encode("utf-8", "surrogatepass")
    return "".join(chr(b) if 0x21 <= b <= 0x7E and b != 0x25 else "%%%02X" % b for b in data)


def head_word(text, escape_percent=True):
    """A request line or header value for the log: http.server gives their bytes as Latin-1 text."""
    if text is None:
        return "-"
    data = text.encode("latin-1", "replace")
    return word(data) if escape_percent else "%".join(word(part) for part in data.split(b"%"))


class Members(list):
    """A JSON object as its (name, value) pairs in the order sent."""


class Refused(Exception):
    def __init__(self, status, reason):
        super().__init__(reason)
        self.status = status
        self.reason = reason


class Pairing:
    """The checks and the configured answer; read-only after start, shared by the connection threads."""

    def __init__(self, options):
        self.ctk = options.pairing_ctk
        self.expect = dict(options.pairing_expect)
        self.status = options.pairing_status
        if options.pairing_body is not None:
            self.kind, self.body = "body", options.pairing_body.encode("utf-8", "surrogateescape")
        elif options.pairing_no_token:
            self.kind, self.body = "none", b'{"messages":{}}'
        else:
            token = {"messages": {"velmor_device_token": options.pairing_token}}
            self.kind, self.body = "token", json.dumps(token, separators=(",", ":")).encode("ascii")

    def check(self, handler, body, fields):
        """Raises Refused for the first check that fails; fills fields (name -> logged text) on the way."""
        match = PATH.fullmatch(handler.path)
        if not match:
            raise Refused(404, "path")
        if not SEGMENT.fullmatch(match.group(1)):
            raise Refused(400, "account")
        fields["account"] = word(urllib.parse.unquote_to_bytes(match.group(1)))
        if not rendezvous.is_json_type(handler.headers.get("Content-Type")):
            raise Refused(415, "type")
        ctk = handler.headers.get("Velmor-CTK")
        if not ctk:
            raise Refused(401, "ctk")
        if self.ctk is not None and ctk != self.ctk:
            raise Refused(403, "ctk")
        try:
            pairs = json.loads(body.decode("utf-8"), object_pairs_hook=Members)
        except (UnicodeDecodeError, ValueError):
            pairs = None
        if not isinstance(pairs, Members):
            raise Refused(400, "body")
        fields["members"] = word(",".join(name for name, _ in pairs))
        request = dict(pairs)
        for name, shown in (("velmor_sid", word), ("velmor_pairing_key", None),
                            ("mac_address", word), ("password", None)):
            value = request.get(name)
            if isinstance(value, str):
                fields[name] = shown(value) if shown else str(len(value.encode("utf-8")))
        for name in REQUIRED:
            if not isinstance(request.get(name), str):
                raise Refused(400, "member:" + word(name))
        for name in OPTIONAL:
            if name in request and not isinstance(request[name], str):
                raise Refused(400, "member:" + word(name))
        for name, value in self.expect.items():
            if request.get(name) != value:
                raise Refused(403, "expect:" + word(name))


class Handler(rendezvous.TlsHandler):
    def do_POST(self):
        self.serve(allowed=True)

    def do_GET(self):
        self.serve(allowed=False)

    do_PUT = do_DELETE = do_HEAD = do_PATCH = do_GET

    def serve(self, allowed):
        self.close_connection = True
        pairing = self.server.pairing
        fields = {}
        body = b""
        try:
            if not allowed:
                raise Refused(405, "method")
            read = self.read_body()
            if read is None:
                return
            status, body = read
            if status != 200:
                raise Refused(status, "length")
            pairing.check(self, body, fields)
            status, data, answer, reason = pairing.status, pairing.body, pairing.kind, None
        except Refused as refused:
            status, data, answer, reason = refused.status, b"", "-", refused.reason
        ctk = self.headers.get("Velmor-CTK")
        line = "pair req peer=%s status=%d method=%s path=%s host=%s type=%s ctk_len=%s len=%d" % (
            self.peer, status, head_word(self.command), head_word(self.path, escape_percent=False),
            head_word(self.headers.get("Host")), head_word(self.headers.get("Content-Type")),
            "-" if ctk is None else len(ctk), len(body))
        for name, label in (("account", "account"), ("members", "members"), ("velmor_sid", "velmor_sid"),
                            ("velmor_pairing_key", "key_len"), ("mac_address", "mac_address"),
                            ("password", "password_len")):
            if name in fields:
                line += " %s=%s" % (label, fields[name])
        line += " answer=" + answer
        if reason:
            line += " reason=" + reason
        self.reply(status, data, line)


# --- command line --------------------------------------------------------------------------------

def add_options(parser, parse_address):
    def status_option(text):
        if not re.fullmatch(r"[0-9]{3}", text) or not 200 <= int(text) <= 599:
            raise argparse.ArgumentTypeError("expected an HTTP status 200 to 599, got %r" % text)
        return int(text)

    def expect_option(text):
        name, sep, value = text.partition("=")
        if not sep or not name:
            raise argparse.ArgumentTypeError("expected NAME=VALUE, got %r" % text)
        return name, value

    parser.add_argument("--pairing", type=parse_address, metavar="IP:PORT",
                        help="run the pairing HTTPS server there (port 0 picks one)")
    parser.add_argument("--pairing-tls-cert", metavar="FILE",
                        help="its PEM certificate chain, leaf first (default --rendezvous-cert)")
    parser.add_argument("--pairing-tls-key", metavar="FILE", help="its PEM private key (default --rendezvous-key)")
    parser.add_argument("--pairing-token", default=DEFAULT_TOKEN, metavar="TEXT",
                        help="the device token answered (default %r)" % DEFAULT_TOKEN)
    answer = parser.add_mutually_exclusive_group()
    answer.add_argument("--pairing-no-token", action="store_true", help='answer {"messages":{}} instead')
    answer.add_argument("--pairing-body", metavar="TEXT", help="answer TEXT verbatim instead")
    parser.add_argument("--pairing-status", type=status_option, default=200, metavar="N",
                        help="answer with HTTP status N, the body unchanged (default 200)")
    parser.add_argument("--pairing-ctk", metavar="TEXT",
                        help="the Velmor-CTK value required (default: any non-empty one)")
    parser.add_argument("--pairing-expect", type=expect_option, action="append", default=[],
                        metavar="NAME=VALUE", help="body member NAME must equal VALUE (else 403); repeatable")


def check_options(parser, options):
    if (options.pairing_tls_cert is None) != (options.pairing_tls_key is None):
        parser.error("--pairing-tls-cert and --pairing-tls-key go together")
    if options.pairing is not None and options.pairing_tls_cert is None:
        if not (options.rendezvous_cert and options.rendezvous_key):
            parser.error("--pairing needs --pairing-tls-cert and --pairing-tls-key (or the rendezvous pair)")
        options.pairing_tls_cert, options.pairing_tls_key = options.rendezvous_cert, options.rendezvous_key


def start(options, log):
    """Starts the server on threads of its own; returns its port, or None without --pairing.
    Raises OSError (ssl.SSLError included) when the listener or the certificate fails."""
    if options.pairing is None:
        return None
    context = rendezvous.tls_context(options.pairing_tls_cert, options.pairing_tls_key)
    server = rendezvous.TlsServer(options.pairing, context, Handler, log, "pair")
    server.pairing = Pairing(options)
    return server.start("pairing")
