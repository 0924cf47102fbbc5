#!/usr/bin/env python3
"""velmor-cloud-stub: loopback stand-in for the tunnel service's cloud servers.

The tunnel kit's tests run it as a process on 127.0.0.1. It speaks the kit's packet framing (command,
length, masked payload) with the mask word it is given, and for now serves the direct-connection
commands 200-206: listening sides register their addresses with 200, a connecting side's 203 is
answered with 205 and forwarded to the listening side as 204. Later servers of the tunnel service
(control server on the same port, rendezvous and pairing, relay, TCP and UDP NAT detection, shunts)
join as further classes with their rows in DISPATCH.

Every message received or sent is one log line, flushed at once:
    open peer=IP:PORT
    recv cmd=N peer=IP:PORT len=N [text=TEXT | hex=HEX]
    sent cmd=N peer=IP:PORT len=N [text=TEXT | hex=HEX]
    ignore cmd=N peer=IP:PORT
    drop peer=IP:PORT REASON
    close peer=IP:PORT
text= is used for a printable ASCII payload with exactly one terminating NUL, hex= otherwise.

One thread, one selector; every socket is non-blocking and sends are queued, so a dead or slow
peer never stalls the others.
"""

import argparse
import selectors
import signal
import socket
import struct
import sys

# Command ids of the direct-connection server.
CMD_CONN_REG_ADDR = 200
CMD_CONN_REG_ADDR_RSP = 201
CMD_CONN_REG_ADDR_FAIL_RSP = 202
CMD_CONN_DIR_CONN = 203
CMD_CONN_DIR_CONN_FORWARD = 204
CMD_CONN_DIR_CONN_RSP = 205
CMD_CONN_DIR_CONN_FAIL_RSP = 206

DEFAULT_MASK_WORD = 0x5A3C96E1
HEADER = struct.Struct("<II")
# The stub's own bound on an incoming payload; a larger length closes the link.
MAX_PAYLOAD = 1 << 20


# --- framing -----------------------------------------------------------------------------------

def mask_payload(payload, mask_word):
    """XORs 4-byte little-endian groups with the mask word while at least 5 bytes remain from the
    group's start: floor((len - 1) / 4) groups, so the last 1 to 4 bytes stay clear. Its own
    inverse."""
    out = bytearray(payload)
    key = struct.pack("<I", mask_word)
    groups = (len(out) - 1) // 4 if len(out) >= 5 else 0
    for i in range(groups * 4):
        out[i] ^= key[i % 4]
    return bytes(out)


def encode_frame(cmd, payload, mask_word):
    return HEADER.pack(cmd, len(payload)) + mask_payload(payload, mask_word)


class FrameReader:
    """Reassembles frames from stream bytes; yields (cmd, clear payload) in arrival order."""

    def __init__(self, mask_word, max_payload=MAX_PAYLOAD):
        self.mask_word = mask_word
        self.max_payload = max_payload
        self.buf = bytearray()

    def feed(self, data):
        self.buf += data
        frames = []
        while len(self.buf) >= HEADER.size:
            cmd, length = HEADER.unpack_from(self.buf)
            if length > self.max_payload:
                raise ValueError("frame length %d above %d" % (length, self.max_payload))
            end = HEADER.size + length
            if len(self.buf) < end:
                break
            frames.append((cmd, mask_payload(bytes(self.buf[HEADER.size:end]), self.mask_word)))
            del self.buf[:end]
        return frames


def text_payload(text):
    """A text payload: ASCII with its terminating NUL counted in the length."""
    return text.encode("ascii") + b"\0"


def payload_text(payload):
    """The text of a payload: up to its first NUL, undecodable bytes replaced."""
    return payload.split(b"\0", 1)[0].decode("ascii", "replace")


def describe(payload):
    if not payload:
        return ""
    body = payload[:-1]
    if payload[-1] == 0 and all(0x20 <= c < 0x7F for c in body):
        return " text=" + body.decode("ascii")
    return " hex=" + payload.hex()


# --- log -----------------------------------------------------------------------------------------

class Log:
    def __init__(self, stream):
        self.stream = stream

    def line(self, text):
        self.stream.write(text + "\n")
        self.stream.flush()


# --- links and the hub ---------------------------------------------------------------------------

class Link:
    """One accepted TCP connection: its reader, its send queue and its peer address text."""

    def __init__(self, hub, sock, addr):
        self.hub = hub
        self.sock = sock
        self.peer = "%s:%d" % addr[:2]
        self.reader = FrameReader(hub.mask_word)
        self.out = bytearray()
        self.closed = False

    def send(self, cmd, payload=b""):
        if self.closed:
            return
        self.out += encode_frame(cmd, payload, self.hub.mask_word)
        self.hub.log.line("sent cmd=%d peer=%s len=%d%s" % (cmd, self.peer, len(payload), describe(payload)))
        self.hub.flush(self)


class Hub:
    """The selector loop: listening sockets, links, and the servers that DISPATCH names."""

    def __init__(self, options, log):
        self.options = options
        self.log = log
        self.mask_word = options.mask_word
        self.sel = selectors.DefaultSelector()
        self.servers = {cls: cls(self) for cls in SERVERS}
        self.running = True

    def listen_tcp(self, host, port):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((host, port))
        sock.listen(64)
        sock.setblocking(False)
        self.sel.register(sock, selectors.EVENT_READ, ("accept", None))
        return sock.getsockname()[1]

    def run(self):
        while self.running:
            for key, events in self.sel.select(timeout=0.5):
                kind, link = key.data
                if kind == "accept":
                    self.accept(key.fileobj)
                    continue
                if events & selectors.EVENT_READ:
                    self.receive(link)
                if events & selectors.EVENT_WRITE:
                    self.flush(link)

    def accept(self, lsock):
        try:
            sock, addr = lsock.accept()
        except (BlockingIOError, InterruptedError):
            return
        sock.setblocking(False)
        link = Link(self, sock, addr)
        self.sel.register(sock, selectors.EVENT_READ, ("link", link))
        self.log.line("open peer=%s" % link.peer)

    def receive(self, link):
        if link.closed:
            return
        try:
            data = link.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        if not data:
            self.close(link)
            return
        try:
            frames = link.reader.feed(data)
        except ValueError as err:
            self.log.line("drop peer=%s %s" % (link.peer, err))
            self.close(link)
            return
        for cmd, payload in frames:
            if link.closed:
                return
            self.dispatch(link, cmd, payload)

    def dispatch(self, link, cmd, payload):
        self.log.line("recv cmd=%d peer=%s len=%d%s" % (cmd, link.peer, len(payload), describe(payload)))
        if self.options.silent:
            return
        row = DISPATCH.get(cmd)
        if row is None:
            self.log.line("ignore cmd=%d peer=%s" % (cmd, link.peer))
            return
        cls, handler = row
        handler(self.servers[cls], link, payload)

    def flush(self, link):
        if link.closed:
            return
        try:
            while link.out:
                sent = link.sock.send(link.out)
                del link.out[:sent]
        except (BlockingIOError, InterruptedError):
            pass
        except OSError:
            self.close(link)
            return
        events = selectors.EVENT_READ | (selectors.EVENT_WRITE if link.out else 0)
        self.sel.modify(link.sock, events, ("link", link))

    def close(self, link):
        if link.closed:
            return
        link.closed = True
        self.sel.unregister(link.sock)
        link.sock.close()
        self.log.line("close peer=%s" % link.peer)
        for server in self.servers.values():
            server.on_close(link)


# --- servers -------------------------------------------------------------------------------------

class DirectServer:
    """Direct-connection server: a registry of listening sides by id, with their address tokens.

    200 "id;addr;..." registers (201, or 202 with --refuse 202). 203 "id;peer;addr;..." for a
    registered peer gets 205 "peer;peer's addrs" and the peer gets 204 "id;peer;addrs"; an unknown
    peer, a malformed request or --refuse 206 gets 206. Every 203 is answered on its own, so a
    repeated 203 that crosses the 205 gets a second 205 and 204. Address tokens are passed on as
    they came, unchecked, so tests can hand a side bad tokens.
    """

    def __init__(self, hub):
        self.hub = hub
        self.refuse = set(hub.options.refuse or ())
        self.listeners = {}  # id -> (link, address tokens)

    def on_reg_addr(self, link, payload):
        tokens = payload_text(payload).split(";")
        if CMD_CONN_REG_ADDR_FAIL_RSP in self.refuse or not tokens[0]:
            link.send(CMD_CONN_REG_ADDR_FAIL_RSP)
            return
        self.listeners[tokens[0]] = (link, tokens[1:])
        link.send(CMD_CONN_REG_ADDR_RSP)

    def on_dir_conn(self, link, payload):
        tokens = payload_text(payload).split(";")
        if CMD_CONN_DIR_CONN_FAIL_RSP in self.refuse or len(tokens) < 2 or not tokens[0]:
            link.send(CMD_CONN_DIR_CONN_FAIL_RSP)
            return
        own_id, peer_id, own_addrs = tokens[0], tokens[1], tokens[2:]
        entry = self.listeners.get(peer_id)
        if entry is None:
            link.send(CMD_CONN_DIR_CONN_FAIL_RSP)
            return
        peer_link, peer_addrs = entry
        link.send(CMD_CONN_DIR_CONN_RSP, text_payload(";".join([peer_id] + peer_addrs)))
        peer_link.send(CMD_CONN_DIR_CONN_FORWARD, text_payload(";".join([own_id, peer_id] + own_addrs)))

    def on_close(self, link):
        for key in [k for k, (l, _) in self.listeners.items() if l is link]:
            del self.listeners[key]


# The servers the hub makes, and command id -> (server, handler) for everything a peer may send.
SERVERS = (DirectServer,)
DISPATCH = {
    CMD_CONN_REG_ADDR: (DirectServer, DirectServer.on_reg_addr),
    CMD_CONN_DIR_CONN: (DirectServer, DirectServer.on_dir_conn),
}


# --- command line --------------------------------------------------------------------------------

def parse_address(text):
    host, sep, port = text.rpartition(":")
    if not sep or not host:
        raise argparse.ArgumentTypeError("expected IP:PORT, got %r" % text)
    try:
        socket.inet_aton(host)
        number = int(port)
    except (OSError, ValueError):
        raise argparse.ArgumentTypeError("expected IP:PORT, got %r" % text) from None
    if not 0 <= number <= 65535:
        raise argparse.ArgumentTypeError("port out of range in %r" % text)
    return host, number


def parse_mask_word(text):
    try:
        value = int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number: %r" % text) from None
    if not 0 <= value <= 0xFFFFFFFF:
        raise argparse.ArgumentTypeError("mask word must fit 32 bits: %r" % text)
    return value


def parse_args(argv):
    p = argparse.ArgumentParser(prog="velmor-cloud-stub", description=__doc__.split("\n\n")[0])
    p.add_argument("--listen", type=parse_address, default=("127.0.0.1", 0), metavar="IP:PORT",
                   help="TCP address of the servers (port 0 picks one); default 127.0.0.1:0")
    p.add_argument("--mask-word", type=parse_mask_word, default=DEFAULT_MASK_WORD, metavar="WORD",
                   help="32-bit payload mask word, decimal or 0x hex; default 0x%08X" % DEFAULT_MASK_WORD)
    p.add_argument("--refuse", type=int, action="append", choices=(202, 206),
                   help="answer every 200 with 202, or every 203 with 206 (may be given twice)")
    p.add_argument("--silent", action="store_true", help="log what arrives, answer nothing")
    p.add_argument("--log", metavar="FILE", help="message log (appended); default standard output")
    return p.parse_args(argv)


def main(argv=None):
    options = parse_args(sys.argv[1:] if argv is None else argv)
    log_stream = open(options.log, "a", encoding="ascii", errors="replace") if options.log else sys.stdout
    hub = Hub(options, Log(log_stream))
    try:
        port = hub.listen_tcp(*options.listen)
    except OSError as err:
        print("velmor-cloud-stub: cannot listen on %s:%d: %s" % (options.listen + (err.strerror,)),
              file=sys.stderr)
        return 1
    print("listening %d" % port, flush=True)

    def stop(_signum, _frame):
        hub.running = False
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    hub.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
