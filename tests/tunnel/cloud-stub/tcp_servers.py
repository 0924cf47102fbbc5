"""velmor-cloud-stub's TCP servers of NAT traversal: the relay server, the two TCP NAT-detection
servers and the TCP shunt server. They share the stub's hub, framing, mask word and log.

Options:
  --relay IP:PORT   the relay server listens there (port 0 picks one; the stub then prints
                    "relay listening PORT" on standard output after its "listening N" line).
  --servers A1,A2,A3,A4,A5
                    the five server addresses, dotted IPv4, as the 104 list orders them; also the
                    104 list and the 106 notification's addresses unless --address-list is given.
                    TCP NAT-detection server 1 listens on A1:10240 (requests) and A1:10241,
                    A1:10242 (probes), server 2 on A2:10241 and A2:10242, the TCP shunt server on
                    A1:10243. A1 may equal A2. (A3 to A5 belong to the UDP servers.)
  --refuse 702      every 700 is answered with 702.
  --silent-on CMD, --drop-on CMD (the stub's own) work on these commands too, e.g.
  --silent-on 303 keeps a connecting side waiting, --silent-on 615 withholds the verdict.
Each command is served only on the address its server listens on; elsewhere it is logged as
"ignore cmd=N peer=IP:PORT not on the ... address" and not answered.

Relay server (--relay). 300 "id" registers a listening side (301); a later 300 with the same id
moves it to the newer link. From its 301 on, the stub reads nothing from that link as frames: its
bytes wait for the join (at most 1 MiB, else the link is dropped). 303 "own;peer" whose peer is
registered gets 304 and joins the two links, and the registration is used up; an unregistered
peer or a malformed text gets 305 (every 303 is answered). The listening side is sent nothing at
the join. From then on every byte a side sends after its confirmation (301, 304) goes unchanged
to the other, the listening side's early bytes first; an end of stream is passed on as a half
close, an error ends both links. Log lines (beside recv/sent):
    relay join id=ID connect=IP:PORT listen=IP:PORT
    relay end id=ID connect=IP:PORT listen=IP:PORT to-listen=BYTES to-connect=BYTES

TCP NAT detection. The 600 request (290 bytes: name 255, local IP 33, local port 2) on A1:10240
is answered with the 340-byte record 601: the request's name, local IP and local port, the
address the stub saw as public IP and port, nBehind 1 when that IP:port differs from the
request's local IP:port, else 0, and nNATType 0 (no NAT) or -1 (verdict follows in 616). Only
then does the stub expect probes: the name without NUL as 603 on A1:10241, 606 on A1:10242, 609
on A2:10241, 612 on A2:10242, in this order; each is answered 604, 607, 610, 613 on its own link.
615 with the name on the link that sent the 600, after the four probes, gets the record 616: the
request's name, local IP and port, nBehind 1, the public address of the first probe, and nNATType
1 when all four probes came from one public IP:port, 2 when not. Refusals: 602 for a 600 with an
empty name and for a 615 out of turn (no 601 with nBehind 1 on that link, another name, fewer
than four probes); 605, 608, 611, 614 for a probe of an unknown name, out of order, or on
another stage's address. A new 600 with the same name starts over. Log lines:
    fields cmd=600 peer=IP:PORT name=NAME local=IP:PORT
    fields cmd=603|606|609|612|615 peer=IP:PORT name=NAME
    record cmd=601|616 peer=IP:PORT name=NAME local=IP:PORT public=IP:PORT type=N behind=N
    refuse cmd=N peer=IP:PORT REASON            (before the refusal's sent line)

TCP shunt server (A1:10243). 700 carries "1;own;peer;N;TYPES;ADDRS" (connecting role) or
"0;own;N;TYPES;ADDRS" (listening role), TYPES being N numbers each followed by ":", ADDRS N
entries each followed by ";" (ip:port, or 0 for none). A malformed text gets 702. A registration
replaces the earlier one of its role and id. When a connecting side's peer id names a registered
listening side, each of the two links gets one 701 (once per link) with the other side's
registration: "TYPES;ID;N;ADDR;...;ADDR;" where TYPES are its N numbers joined by ":", ID its id
and every address entry passes unchanged and is followed by ";" (so the text ends in an empty
token). Later 700s on an answered link update its registration and are not answered. Log lines:
    fields cmd=700 peer=IP:PORT role=connect|listen id=ID peer-id=ID n=N types=T,... addrs=A,...
    shunt pair id=ID connect=IP:PORT listen=IP:PORT
    refuse cmd=700 peer=IP:PORT REASON

Registrations, detections and joins waiting for a peer end with their link.
"""

import socket
import struct
import threading

CMD_CONN_HOSTRELAY_XLISTEN = 300
CMD_CONN_HOSTRELAY_XLISTEN_RSP = 301
CMD_CONN_HOSTRELAY_XCONNECT = 303
CMD_CONN_HOSTRELAY_XCONNECT_RSP = 304
CMD_CONN_HOSTRELAY_XCONNECT_FAIL_RSP = 305

CMD_TCP_NAT_DETECT = 600
CMD_TCP_NAT_DETECT_RSP = 601
CMD_TCP_NAT_DETECT_FAIL_RSP = 602
# Probe stage -> (request, answer, refusal); stage 0 and 1 go to server 1, 2 and 3 to server 2.
PROBE_STAGES = ((603, 604, 605), (606, 607, 608), (609, 610, 611), (612, 613, 614))
CMD_TCP_NAT_VERDICT = 615
CMD_TCP_NAT_VERDICT_RSP = 616

CMD_TCP_SHUNT_REG = 700
CMD_TCP_SHUNT_REG_RSP = 701
CMD_TCP_SHUNT_REG_FAIL_RSP = 702

DETECT_PORT = 10240
PROBE_PORTS = (10241, 10242)
SHUNT_PORT = 10243

DETECT_RECORD_SIZE = 340
DETECT_REQUEST_SIZE = 290
NAME_WIDTH = 255
LOCAL_IP_WIDTH = 33
PUBLIC_IP_WIDTH = 32

# The stub's own NAT type codes.
NAT_TYPE_OPEN = 0              # 601: the request came from its own local address
NAT_TYPE_PENDING = -1          # 601: behind a NAT, the verdict follows in 616
NAT_TYPE_ONE_PORT = 1          # 616: every probe came from one public IP:port
NAT_TYPE_PORT_PER_TARGET = 2   # 616: the probes came from several public addresses

# Bytes a registered listening side may send before it is joined.
HOLD_LIMIT = 1 << 20


def payload_text(payload):
    return payload.split(b"\0", 1)[0].decode("ascii", "replace")


def text_payload(text):
    return text.encode("ascii", "replace") + b"\0"


def field_text(record, offset, width):
    return payload_text(record[offset:offset + width])


def field_uint(record, offset, width):
    return int.from_bytes(record[offset:offset + width].ljust(width, b"\0"), "little")


def put_text(record, offset, width, text):
    data = text.encode("ascii", "replace")[:width]
    record[offset:offset + len(data)] = data


def shown(value):
    return "".join(c if "!" <= c <= "~" else "?" for c in str(value))


def address_text(addr):
    return "%s:%d" % addr


def local_address(link):
    try:
        return link.sock.getsockname()[:2]
    except OSError:
        return None


def peer_address(link):
    host, port = link.peer.rsplit(":", 1)
    return host, int(port)


def not_on(hub, link, cmd, expected, what):
    """Logs and returns True when the link was not accepted on one of the expected addresses."""
    if local_address(link) in expected:
        return False
    hub.log.line("ignore cmd=%d peer=%s not on the %s address" % (cmd, link.peer, what))
    return True


def refuse(hub, link, cmd, answer, reason):
    hub.log.line("refuse cmd=%d peer=%s %s" % (cmd, link.peer, reason))
    link.send(answer)


# --- relay ---------------------------------------------------------------------------------------

class HoldReader:
    """Reader of a registered listening side: keeps its bytes raw until the join."""

    def __init__(self, pending):
        self.buf = bytearray(pending)

    def feed(self, data):
        self.buf += data
        if len(self.buf) > HOLD_LIMIT:
            raise ValueError("%d bytes before the relay join" % len(self.buf))
        return []


class Splice:
    """Two joined relay links, each direction copied by its own thread with blocking sockets, so a
    slow reader holds back only its sender."""

    def __init__(self, log, relay_id, connect, listen):
        self.log = log
        self.relay_id = relay_id
        self.names = (connect.peer, listen.peer)
        self.socks = (connect.sock, listen.sock)
        self.counts = [0, 0]
        self.lock = threading.Lock()
        self.running = 2
        # What each side still has queued from the hub goes first, then what the other sent early.
        to_connect = (bytes(connect.out), bytes(listen.reader.buf))
        to_listen = (bytes(listen.out), bytes(connect.reader.buf))
        for sock in self.socks:
            sock.setblocking(True)
        threading.Thread(target=self.copy, args=(0, 1, to_listen), daemon=True).start()
        threading.Thread(target=self.copy, args=(1, 0, to_connect), daemon=True).start()

    def copy(self, src, dst, first):
        """Copies socket src to socket dst (indexes) after the queued frames and early bytes of
        first; counts index dst say how many of src's bytes went there."""
        queued, early = first
        try:
            self.socks[dst].sendall(queued + early)
            self.counts[dst] += len(early)
            while True:
                data = self.socks[src].recv(65536)
                if not data:
                    self.socks[dst].shutdown(socket.SHUT_WR)
                    break
                self.socks[dst].sendall(data)
                self.counts[dst] += len(data)
        except OSError:
            # One failed direction ends the other: shutdown wakes its blocked recv or send.
            for sock in self.socks:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        with self.lock:
            self.running -= 1
            if self.running:
                return
        for sock in self.socks:
            sock.close()
        self.log.line("relay end id=%s connect=%s listen=%s to-listen=%d to-connect=%d" % (
            shown(self.relay_id), self.names[0], self.names[1], self.counts[1], self.counts[0]))


class RelayServer:
    """Relay server: listening sides by id, joined to connecting sides that name them."""

    def __init__(self, hub):
        self.hub = hub
        self.address = getattr(hub.options, "relay", None)
        self.listeners = {}  # id -> link, held since its 301

    def on_relay_port(self, link, cmd):
        return not not_on(self.hub, link, cmd, (self.address,), "relay")

    def on_xlisten(self, link, payload):
        if not self.on_relay_port(link, CMD_CONN_HOSTRELAY_XLISTEN):
            return
        relay_id = payload_text(payload)
        if not relay_id:
            self.hub.log.line("ignore cmd=%d peer=%s empty id" % (CMD_CONN_HOSTRELAY_XLISTEN, link.peer))
            return
        self.listeners[relay_id] = link
        link.send(CMD_CONN_HOSTRELAY_XLISTEN_RSP)
        link.reader = HoldReader(link.reader.buf)

    def on_xconnect(self, link, payload):
        if not self.on_relay_port(link, CMD_CONN_HOSTRELAY_XCONNECT):
            return
        own_id, sep, peer_id = payload_text(payload).partition(";")
        listener = self.listeners.get(peer_id)
        if not sep or not own_id or listener is None or listener.closed:
            link.send(CMD_CONN_HOSTRELAY_XCONNECT_FAIL_RSP)
            return
        del self.listeners[peer_id]
        link.send(CMD_CONN_HOSTRELAY_XCONNECT_RSP)
        self.hub.log.line("relay join id=%s connect=%s listen=%s" % (shown(peer_id), link.peer, listener.peer))
        # The links leave the hub: marked closed there, their sockets now belong to the splice.
        for joined in (link, listener):
            self.hub.sel.unregister(joined.sock)
            joined.closed = True
        Splice(self.hub.log, peer_id, link, listener)

    def on_close(self, link):
        for key in [k for k, l in self.listeners.items() if l is link]:
            del self.listeners[key]


# --- listeners -----------------------------------------------------------------------------------

def server_addresses(options):
    """The (A1, A2) of --servers, or None."""
    servers = getattr(options, "servers", None)
    return (servers[0], servers[1]) if servers else None


def listen(hub, options):
    """Opens the listening sockets these servers need; returns lines for standard output. Raises
    OSError naming the address that could not be bound."""
    lines = []
    wanted = []
    if getattr(options, "relay", None):
        wanted.append(("relay", options.relay))
    pair = server_addresses(options)
    if pair:
        a1, a2 = pair
        wanted += [("detect", (a1, DETECT_PORT)), ("shunt", (a1, SHUNT_PORT))]
        wanted += [("probe", (ip, port)) for ip in (a1, a2) for port in PROBE_PORTS]
    bound = set()
    for kind, addr in wanted:
        if addr in bound:
            continue
        try:
            port = hub.listen_tcp(*addr)
        except OSError as err:
            raise OSError(err.errno, "cannot listen on %s: %s" % (address_text(addr), err.strerror)) from None
        bound.add(addr)
        if kind == "relay":
            if addr[1] == 0:
                options.relay = (addr[0], port)
                lines.append("relay listening %d" % port)
            hub.servers[RelayServer].address = options.relay
    return lines


# Command id -> (server, handler), merged into the stub's table.
DISPATCH = {
    CMD_CONN_HOSTRELAY_XLISTEN: (RelayServer, RelayServer.on_xlisten),
    CMD_CONN_HOSTRELAY_XCONNECT: (RelayServer, RelayServer.on_xconnect),
}
