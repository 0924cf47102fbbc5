r"""Rendezvous HTTPS server of velmor-cloud-stub: the server the kit asks, before it starts a host or a
client, which control and relay servers to use and whether the id is known.

It runs only when --rendezvous is given, on a TCP listener of its own, with TLS (TLS 1.2 or later)
from the certificate chain and key it is given. Every request is a POST with "Content-Type:
application/json" and a Content-Length body holding one JSON object whose values are JSON strings;
each answer is one compact JSON object of strings, HTTP 200, and the connection closes.

Options (all given to velmor_cloud_stub.py):
  --rendezvous IP:PORT           listen for HTTPS there (port 0 picks one); without it no rendezvous
                                 server runs
  --rendezvous-cert FILE         PEM certificate chain the server presents (leaf first); required
                                 with --rendezvous
  --rendezvous-key FILE          PEM private key of that certificate (unencrypted); required with
                                 --rendezvous
  --rendezvous-errno SID=ERRNO   answer "errno" ERRNO for that id on every path, whatever its role
                                 and registration (ERRNO any text, also empty or letters; the SID
                                 ends at the last "="); repeatable, the last one for a SID holds
  --rendezvous-relayip ADDR      the "relayip" answered; default the IP of --listen; an empty ADDR
                                 leaves the key out of the answer
On start the stub prints "rendezvous listening PORT" on standard output, the line after its
"listening PORT". A certificate or key that cannot be loaded, or a listener that cannot be opened,
ends the stub with status 1 and a message on standard error before either line.

A test CA and a server certificate for the name NAME the kit is given as its rendezvous host:
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key \
        -out ca.crt -subj /CN=TestCA -days 2 -addext basicConstraints=critical,CA:TRUE
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key \
        -out srv.csr -subj /CN=NAME
    echo subjectAltName=DNS:NAME > srv.ext
    openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out srv.crt -days 2 \
        -extfile srv.ext
then --rendezvous-cert srv.crt --rendezvous-key srv.key, and the client trusts ca.crt.

Paths and answers. Request keys are read in any order and extra keys are ignored; a body that is not
a JSON object, or lacks one of the path's keys, or holds one that is not a string, is answered
{"errno":"1001"} whatever the options say.
  /api/device/connection    {"role","id","to"} -> {"woxip","relayip","errno"}
      woxip is the IP of --listen, where the stub's control server is (the kit adds its own control
      port). errno: the --rendezvous-errno value for the id when one is given; else "1002" for a role
      other than "host" and "client", "1003" for an empty id; role "host": "0"; role "client": "0"
      while a host with that SID is registered with the stub's control server (its 100 answered
      101, its link still open and not deregistered by 112), else "1005". woxip and relayip are in
      every answer that is not "1001".
  /api/device/set/deviceinfo {"id","token","DeviceType","DeviceName","SerialNum","HardwareVersion",
                             "SoftwareVersion","VelmorVersion"} -> {"errno"}
      errno: the --rendezvous-errno value for the id, else "1003" for an empty id, else "0"; with
      "0" the stub keeps the id's "VelmorVersion".
  /api/device/get/deviceinfo {"id","token"} -> {"VelmorVersion"} as last set for the id; an id with
      a --rendezvous-errno value other than "0" gets {"errno":ERRNO} instead, an id never set
      {"errno":"1005"}.
Refusals, each with an empty body: another path 404; a method other than POST 405; a Content-Type
other than application/json (parameters such as charset allowed) 415; no Content-Length 411, one that
is not a number 400, one above 65536 bytes 413 (the body is not read).

Log lines (the stub's log, one line each, flushed at once):
    rdv recv peer=IP:PORT method=METHOD path=PATH host=HOST type=TYPE len=N [text=BODY | hex=BODY]
    rdv sent peer=IP:PORT status=N len=N [text=BODY]
    rdv fail peer=IP:PORT tls REASON
    rdv fail peer=IP:PORT REASON
recv comes for every request whose head was read, with the body bytes read (text= when they are
printable ASCII without line breaks, hex= otherwise, neither when there are none: an empty body or a
refusal that does not read it); HOST and TYPE are the Host and Content-Type headers ("-" when
missing, "?" for a character outside printable ASCII). sent follows with the answer; it is logged
before the answer goes out, so a client that holds the answer finds both lines. fail ... tls is a
failed TLS handshake: a client that does not trust the CA or checks another name shows here (with
OpenSSL's alert, e.g. TLSV1_ALERT_UNKNOWN_CA, SSLV3_ALERT_BAD_CERTIFICATE), so does plain HTTP on
the port. fail without tls is a connection that ended without one of the answers above: a time-out,
a body shorter than its Content-Length, a request head that HTTP itself refuses (the REASON then
gives the status sent, e.g. "code 400, message Bad request syntax ...").

Each connection runs on a thread of its own with a 5 s time-out on every read and write, so a dead or
slow client never holds up the others or the control server.
"""

import argparse
import http.server
import json
import re
import socketserver
import ssl
import threading

PATH_CONNECTION = "/api/device/connection"
PATH_SET_DEVICE_INFO = "/api/device/set/deviceinfo"
PATH_GET_DEVICE_INFO = "/api/device/get/deviceinfo"

# Request keys of each path, as the kit sends them.
REQUEST_KEYS = {
    PATH_CONNECTION: ("role", "id", "to"),
    PATH_SET_DEVICE_INFO: ("id", "token", "DeviceType", "DeviceName", "SerialNum", "HardwareVersion",
                           "SoftwareVersion", "VelmorVersion"),
    PATH_GET_DEVICE_INFO: ("id", "token"),
}

# Error numbers the server answers; the kit hands them back as its result codes.
ERRNO_OK = "0"
ERRNO_UNKNOWN_FORMAT = "1001"
ERRNO_UNKNOWN_ROLE = "1002"
ERRNO_INVALID_SID = "1003"
ERRNO_NOT_REGISTERED = "1005"

MAX_BODY = 65536
IO_TIMEOUT = 5.0


def shown(value):
    """A header value for the log: one word, anything outside printable ASCII as "?"."""
    if value is None:
        return "-"
    return "".join(c if "!" <= c <= "~" else "?" for c in value) or "-"


def one_line(text):
    """A reason for the log: printable ASCII on one line."""
    return "".join(c if " " <= c <= "~" else " " for c in text)


def describe_body(body):
    if not body:
        return ""
    if all(0x20 <= c < 0x7F for c in body):
        return " text=" + body.decode("ascii")
    return " hex=" + body.hex()


class Rendezvous:
    """The server's answers; shared by the connection threads."""

    def __init__(self, woxip, relayip, errnos, host_registered):
        self.woxip = woxip
        self.relayip = relayip
        self.errnos = errnos                    # SID -> errno text, fixed at start
        self.host_registered = host_registered  # SID -> bool, read from the control server's state
        self.versions = {}                      # id -> VelmorVersion last set
        self.versions_lock = threading.Lock()

    def answer(self, path, request):
        """The JSON object answered for a request body already parsed; None for an unknown path."""
        keys = REQUEST_KEYS.get(path)
        if keys is None:
            return None
        if not isinstance(request, dict) or not all(isinstance(request.get(k), str) for k in keys):
            return {"errno": ERRNO_UNKNOWN_FORMAT}
        return {PATH_CONNECTION: self.connection,
                PATH_SET_DEVICE_INFO: self.set_device_info,
                PATH_GET_DEVICE_INFO: self.get_device_info}[path](request)

    def connection(self, request):
        role, sid = request["role"], request["id"]
        if sid in self.errnos:
            errno = self.errnos[sid]
        elif role not in ("host", "client"):
            errno = ERRNO_UNKNOWN_ROLE
        elif not sid:
            errno = ERRNO_INVALID_SID
        elif role == "client" and not self.host_registered(sid):
            errno = ERRNO_NOT_REGISTERED
        else:
            errno = ERRNO_OK
        reply = {"woxip": self.woxip}
        if self.relayip:
            reply["relayip"] = self.relayip
        reply["errno"] = errno
        return reply

    def set_device_info(self, request):
        sid = request["id"]
        errno = self.errnos.get(sid, ERRNO_OK if sid else ERRNO_INVALID_SID)
        if errno == ERRNO_OK:
            with self.versions_lock:
                self.versions[sid] = request["VelmorVersion"]
        return {"errno": errno}

    def get_device_info(self, request):
        sid = request["id"]
        errno = self.errnos.get(sid, ERRNO_OK)
        if errno != ERRNO_OK:
            return {"errno": errno}
        with self.versions_lock:
            version = self.versions.get(sid)
        return {"errno": ERRNO_NOT_REGISTERED} if version is None else {"VelmorVersion": version}


class TlsHandler(http.server.BaseHTTPRequestHandler):
    """The HTTP parts that the stub's HTTPS servers share; server.tag starts their log lines."""

    protocol_version = "HTTP/1.1"
    server_version = "velmor-cloud-stub"
    sys_version = ""

    def setup(self):
        super().setup()
        self.peer = "%s:%d" % self.client_address[:2]
        self.answered = False

    def read_body(self):
        """(status, body): 200 with the body read, or the refusal of its Content-Length with an empty
        body; None when the body ended short (logged, nothing is answered)."""
        length_text = self.headers.get("Content-Length")
        if length_text is None:
            return 411, b""
        if not re.fullmatch(r"[0-9]{1,9}", length_text.strip()):
            return 400, b""
        length = int(length_text)
        if length > MAX_BODY:
            return 413, b""
        body = self.rfile.read(length)
        if len(body) < length:
            self.server.log.line("%s fail peer=%s body cut at %d of %d bytes" % (
                self.server.tag, self.peer, len(body), length))
            self.answered = True
            return None
        return 200, body

    def reply(self, status, data, line):
        """Answers and closes; line is logged before the answer goes out, so a client holding the
        answer finds it."""
        self.close_connection = True
        self.send_response(status)
        if data:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.answered = True
        self.server.log.line(line)
        if self.command != "HEAD":
            self.wfile.write(data)
        self.wfile.flush()

    def log_request(self, code="-", size="-"):
        pass

    def log_error(self, fmt, *args):
        # http.server's own refusals (malformed request line, time-out) end up here.
        if not self.answered:
            self.answered = True
            self.server.log.line("%s fail peer=%s %s" % (self.server.tag, self.peer, one_line(fmt % args)))


class Handler(TlsHandler):
    def do_POST(self):
        self.serve(allowed=True)

    def do_GET(self):
        self.serve(allowed=False)

    do_PUT = do_DELETE = do_HEAD = do_PATCH = do_GET

    def serve(self, allowed):
        self.close_connection = True
        content_type = self.headers.get("Content-Type")
        status, body = 405, b""
        if allowed:
            read = self.read_body()
            if read is None:
                return
            status, body = read
        self.server.log.line("rdv recv peer=%s method=%s path=%s host=%s type=%s len=%d%s" % (
            self.peer, shown(self.command), shown(self.path), shown(self.headers.get("Host")),
            shown(content_type), len(body), describe_body(body)))
        if status == 200 and not is_json_type(content_type):
            status = 415
        reply = None
        if status == 200:
            try:
                request = json.loads(body.decode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                request = None
            reply = self.server.rendezvous.answer(self.path, request)
            if reply is None:
                status = 404
        data = b"" if reply is None else json.dumps(reply, separators=(",", ":")).encode("ascii")
        self.reply(status, data, "rdv sent peer=%s status=%d len=%d%s" % (
            self.peer, status, len(data), describe_body(data)))


def is_json_type(content_type):
    """application/json, parameters such as charset allowed."""
    return (content_type or "").split(";")[0].strip().lower() == "application/json"


def close_tls(tls):
    """Sends close_notify, so the client reads a clean end, without waiting for the client's own."""
    try:
        tls.setblocking(False)
        tls.unwrap()
    except (ssl.SSLError, OSError, ValueError):
        pass
    tls.close()


def tls_context(cert, key):
    """Server context, TLS 1.2 or later. Raises OSError (ssl.SSLError included) on a bad file."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    return context


class TlsServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """HTTPS on its own listener; the TLS handshake runs on the connection's thread, not in accept.
    tag starts the server's log lines."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context, handler, log, tag):
        self.context = context
        self.log = log
        self.tag = tag
        super().__init__(address, handler)

    def server_bind(self):
        # HTTPServer's own bind looks up the host's name, which may wait on DNS.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def finish_request(self, request, client_address):
        peer = "%s:%d" % client_address[:2]
        request.settimeout(IO_TIMEOUT)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as err:
            self.log.line("%s fail peer=%s tls %s" % (self.tag, peer, one_line(str(err))))
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        except OSError as err:
            self.log.line("%s fail peer=%s %s" % (self.tag, peer, one_line(str(err))))
        finally:
            close_tls(tls)

    def handle_error(self, request, client_address):
        self.log.line("%s fail peer=%s:%d internal error" % ((self.tag,) + tuple(client_address[:2])))

    def start(self, name):
        """Serves on a daemon thread; returns the bound port."""
        threading.Thread(target=self.serve_forever, name=name, daemon=True).start()
        return self.server_address[1]


# --- command line --------------------------------------------------------------------------------

def parse_errno(text):
    sid, sep, errno = text.rpartition("=")
    if not sep or not sid:
        raise ValueError
    return sid, errno


def add_options(parser, parse_address):
    def errno_option(text):
        try:
            return parse_errno(text)
        except ValueError:
            raise argparse.ArgumentTypeError("expected SID=ERRNO, got %r" % text) from None
    parser.add_argument("--rendezvous", type=parse_address, metavar="IP:PORT",
                        help="run the rendezvous HTTPS server there (port 0 picks one)")
    parser.add_argument("--rendezvous-cert", metavar="FILE", help="its PEM certificate chain, leaf first")
    parser.add_argument("--rendezvous-key", metavar="FILE", help="its PEM private key")
    parser.add_argument("--rendezvous-errno", type=errno_option, action="append", default=[],
                        metavar="SID=ERRNO", help="answer errno ERRNO for that id on every path; repeatable")
    parser.add_argument("--rendezvous-relayip", metavar="ADDR",
                        help="the relayip answered (default the IP of --listen; empty: left out)")


def check_options(parser, options):
    if options.rendezvous is not None and not (options.rendezvous_cert and options.rendezvous_key):
        parser.error("--rendezvous needs --rendezvous-cert and --rendezvous-key")


def start(options, log, host_registered):
    """Starts the server on a thread of its own; returns its port, or None without --rendezvous.
    Raises OSError (ssl.SSLError included) when the listener or the certificate fails."""
    if options.rendezvous is None:
        return None
    context = tls_context(options.rendezvous_cert, options.rendezvous_key)
    relayip = options.listen[0] if options.rendezvous_relayip is None else options.rendezvous_relayip
    server = TlsServer(options.rendezvous, context, Handler, log, "rdv")
    server.rendezvous = Rendezvous(options.listen[0], relayip, dict(options.rendezvous_errno), host_registered)
    return server.start("rendezvous")
