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
                    A1:10243. A1 and A2 must differ (probes 0 and 2 come from one local port).
                    (A3 to A5 belong to the UDP servers.)
  --refuse 702      every 700 is answered with 702.
  --silent-on CMD, --drop-on CMD (the stub's own) work on these commands too, e.g.
  --silent-on 303 keeps a connecting side waiting, --silent-on 615 withholds the verdict.
Each command is served only on the address its server listens on; elsewhere it is logged as
"ignore cmd=N peer=IP:PORT not on the ... address" and not answered.

Relay server (--relay). 300 "id" registers a listening side (301); a later 300 with the same id
moves it to the newer link. From its 301 on, the stub reads nothing from that link as frames: its
bytes wait for the join (at most 1 MiB, else the link is dropped: "drop peer=IP:PORT N bytes
before the relay join"). 303 "own;peer" whose peer is registered gets 304 and joins the two
links, and the registration is used up; an unregistered peer or a malformed text gets 305 (every
303 is answered). The listening side is sent nothing at the join. From then on every byte a side
sends after its confirmation (301, 304) goes unchanged to the other (what the listening side sent
while it waited arrives first); an end of stream is passed on as a half close, an error ends both
links. Each direction is copied with blocking sends, so a slow reader slows its sender down.
Log lines (beside recv/sent):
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
    fields cmd=700 peer=IP:PORT malformed=REASON
    shunt pair id=ID connect=IP:PORT listen=IP:PORT   (the listening side's id)
    refuse cmd=700 peer=IP:PORT malformed: REASON | by option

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


# --- TCP NAT detection ---------------------------------------------------------------------------

def detect_request_fields(payload):
    return {"name": field_text(payload, 0, NAME_WIDTH),
            "local": "%s:%d" % (field_text(payload, 255, LOCAL_IP_WIDTH), field_uint(payload, 288, 2))}


def probe_fields(payload):
    return {"name": payload_text(payload)}


def detect_record(name, local_ip, local_port, nat_type, behind, public):
    record = bytearray(DETECT_RECORD_SIZE)
    put_text(record, 0, NAME_WIDTH, name)
    put_text(record, 255, LOCAL_IP_WIDTH, local_ip)
    struct.pack_into("<HxxiiI", record, 288, local_port, nat_type, behind, 0)
    put_text(record, 304, PUBLIC_IP_WIDTH - 1, public[0])
    struct.pack_into("<H", record, 336, public[1])
    return bytes(record)


class Detection:
    """One detection behind a NAT: from its 601 to its 616."""

    def __init__(self, link, name, local_ip, local_port):
        self.link = link
        self.name = name
        self.local_ip = local_ip
        self.local_port = local_port
        self.probes = []  # public address of each stage's probe, in stage order


class TcpDetectServer:
    """TCP NAT-detection servers 1 and 2: the 600 request, the four probes and the 615 verdict."""

    def __init__(self, hub):
        self.hub = hub
        pair = server_addresses(hub.options)
        self.detect_address = (pair[0], DETECT_PORT) if pair else None
        self.probe_targets = [(ip, port) for ip in pair for port in PROBE_PORTS] if pair else []
        self.detections = {}  # name -> Detection

    def send_record(self, link, cmd, detection_name, local_ip, local_port, nat_type, behind, public):
        self.hub.log.line("record cmd=%d peer=%s name=%s local=%s:%d public=%s type=%d behind=%d" % (
            cmd, link.peer, shown(detection_name), shown(local_ip), local_port, address_text(public),
            nat_type, behind))
        link.send(cmd, detect_record(detection_name, local_ip, local_port, nat_type, behind, public))

    def on_request(self, link, payload):
        if not_on(self.hub, link, CMD_TCP_NAT_DETECT, (self.detect_address,), "detection"):
            return
        name = field_text(payload, 0, NAME_WIDTH)
        if not name:
            refuse(self.hub, link, CMD_TCP_NAT_DETECT, CMD_TCP_NAT_DETECT_FAIL_RSP, "empty name")
            return
        local_ip = field_text(payload, 255, LOCAL_IP_WIDTH)
        local_port = field_uint(payload, 288, 2)
        public = peer_address(link)
        behind = int(public != (local_ip, local_port))
        self.detections.pop(name, None)
        if behind:
            self.detections[name] = Detection(link, name, local_ip, local_port)
        self.send_record(link, CMD_TCP_NAT_DETECT_RSP, name, local_ip, local_port,
                         NAT_TYPE_PENDING if behind else NAT_TYPE_OPEN, behind, public)

    def on_probe(self, link, stage, payload):
        cmd, answer, refusal = PROBE_STAGES[stage]
        if not_on(self.hub, link, cmd, self.probe_targets, "probe"):
            return
        name = payload_text(payload)
        detection = self.detections.get(name)
        if local_address(link) != self.probe_targets[stage]:
            reason = "stage %d on another stage's address" % stage
        elif detection is None:
            reason = "no detection named %s" % shown(name)
        elif len(detection.probes) != stage:
            reason = "stage %d after %d probes" % (stage, len(detection.probes))
        else:
            detection.probes.append(peer_address(link))
            link.send(answer)
            return
        refuse(self.hub, link, cmd, refusal, reason)

    def on_verdict(self, link, payload):
        name = payload_text(payload)
        detection = self.detections.get(name)
        if detection is None or detection.link is not link:
            reason = "no detection named %s on this link" % shown(name)
        elif len(detection.probes) != len(PROBE_STAGES):
            reason = "after %d probes" % len(detection.probes)
        else:
            del self.detections[name]
            one_port = len(set(detection.probes)) == 1
            self.send_record(link, CMD_TCP_NAT_VERDICT_RSP, name, detection.local_ip, detection.local_port,
                             NAT_TYPE_ONE_PORT if one_port else NAT_TYPE_PORT_PER_TARGET, 1,
                             detection.probes[0])
            return
        refuse(self.hub, link, CMD_TCP_NAT_VERDICT, CMD_TCP_NAT_DETECT_FAIL_RSP, reason)

    def on_close(self, link):
        for key in [k for k, d in self.detections.items() if d.link is link]:
            del self.detections[key]


def probe_handler(stage):
    def handler(server, link, payload):
        server.on_probe(link, stage, payload)
    return handler


# --- TCP shunt -----------------------------------------------------------------------------------

class Registration:
    """One 700: role, ids, and its N type and address entries as they came."""

    def __init__(self, link, connecting, own_id, peer_id, types, addresses):
        self.link = link
        self.connecting = connecting
        self.own_id = own_id
        self.peer_id = peer_id
        self.types = types
        self.addresses = addresses

    def answer(self):
        """The 701 text that tells the other side about this registration."""
        return "%s;%s;%d;%s" % (":".join(self.types), self.own_id, len(self.addresses),
                                "".join(a + ";" for a in self.addresses))


def parse_registration(link, text):
    """A Registration, or raises ValueError with the reason."""
    tokens = text.split(";")
    role = tokens[0]
    if role not in ("0", "1"):
        raise ValueError("role %s" % shown(role))
    connecting = role == "1"
    head = 4 if connecting else 3
    if len(tokens) < head + 2:
        raise ValueError("%d fields" % len(tokens))
    own_id = tokens[1]
    peer_id = tokens[2] if connecting else ""
    if not own_id or (connecting and not peer_id):
        raise ValueError("empty id")
    try:
        count = int(tokens[head - 1])
    except ValueError:
        raise ValueError("count %s" % shown(tokens[head - 1])) from None
    types = tokens[head].split(":")
    addresses = tokens[head + 1:]
    if count < 0 or len(types) != count + 1 or types[-1] or len(addresses) != count + 1 or addresses[-1]:
        raise ValueError("count %d against %d types and %d addresses" % (count, len(types) - 1, len(addresses) - 1))
    for entry in types[:-1]:
        try:
            int(entry)
        except ValueError:
            raise ValueError("type %s" % shown(entry)) from None
    if not all(addresses[:-1]):
        raise ValueError("empty address entry")
    return Registration(link, connecting, own_id, peer_id, types[:-1], addresses[:-1])


def registration_fields(payload):
    text = payload_text(payload)
    try:
        r = parse_registration(None, text)
    except ValueError as err:
        return {"malformed": shown(err)}
    return {"role": "connect" if r.connecting else "listen", "id": r.own_id, "peer-id": r.peer_id,
            "n": len(r.addresses), "types": ",".join(r.types), "addrs": ",".join(r.addresses)}


class TcpShuntServer:
    """TCP shunt server: pairs a connecting and a listening registration and answers both once."""

    def __init__(self, hub):
        self.hub = hub
        pair = server_addresses(hub.options)
        self.address = (pair[0], SHUNT_PORT) if pair else None
        self.refuse_all = CMD_TCP_SHUNT_REG_FAIL_RSP in set(hub.options.refuse or ())
        self.listening = {}   # own id -> Registration
        self.connecting = {}  # own id -> Registration
        self.answered = set()  # links that have their 701

    def on_register(self, link, payload):
        if not_on(self.hub, link, CMD_TCP_SHUNT_REG, (self.address,), "shunt"):
            return
        if self.refuse_all:
            refuse(self.hub, link, CMD_TCP_SHUNT_REG, CMD_TCP_SHUNT_REG_FAIL_RSP, "by option")
            return
        try:
            reg = parse_registration(link, payload_text(payload))
        except ValueError as err:
            refuse(self.hub, link, CMD_TCP_SHUNT_REG, CMD_TCP_SHUNT_REG_FAIL_RSP, "malformed: %s" % err)
            return
        (self.connecting if reg.connecting else self.listening)[reg.own_id] = reg
        if reg.connecting:
            connect, listen = reg, self.listening.get(reg.peer_id)
        else:
            listen = reg
            connect = next((r for r in self.connecting.values() if r.peer_id == reg.own_id), None)
        if connect is None or listen is None:
            return
        if connect.link in self.answered and listen.link in self.answered:
            return
        self.hub.log.line("shunt pair id=%s connect=%s listen=%s" % (
            shown(listen.own_id), connect.link.peer, listen.link.peer))
        for side, other in ((connect, listen), (listen, connect)):
            if side.link not in self.answered:
                self.answered.add(side.link)
                side.link.send(CMD_TCP_SHUNT_REG_RSP, text_payload(other.answer()))

    def on_close(self, link):
        self.answered.discard(link)
        for table in (self.listening, self.connecting):
            for key in [k for k, r in table.items() if r.link is link]:
                del table[key]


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
        if a1 == a2:
            raise OSError(0, "A1 and A2 of --servers must differ")
    for kind, addr in wanted:
        try:
            port = hub.listen_tcp(*addr)
        except OSError as err:
            raise OSError(err.errno, "cannot listen on %s: %s" % (address_text(addr), err.strerror)) from None
        if kind == "relay":
            if addr[1] == 0:
                options.relay = (addr[0], port)
                lines.append("relay listening %d" % port)
            hub.servers[RelayServer].address = options.relay
    return lines


# Command id -> (server, handler), merged into the stub's table.
SERVERS = (RelayServer, TcpDetectServer, TcpShuntServer)
DISPATCH = {
    CMD_CONN_HOSTRELAY_XLISTEN: (RelayServer, RelayServer.on_xlisten),
    CMD_CONN_HOSTRELAY_XCONNECT: (RelayServer, RelayServer.on_xconnect),
    CMD_TCP_NAT_DETECT: (TcpDetectServer, TcpDetectServer.on_request),
    CMD_TCP_NAT_VERDICT: (TcpDetectServer, TcpDetectServer.on_verdict),
    CMD_TCP_SHUNT_REG: (TcpShuntServer, TcpShuntServer.on_register),
}
DISPATCH.update({cmd: (TcpDetectServer, probe_handler(stage)) for stage, (cmd, _, _) in enumerate(PROBE_STAGES)})

# Command id -> the fields its log line shows.
FIELDS = {CMD_TCP_NAT_DETECT: detect_request_fields, CMD_TCP_NAT_VERDICT: probe_fields,
          CMD_TCP_SHUNT_REG: registration_fields}
FIELDS.update({cmd: probe_fields for cmd, _, _ in PROBE_STAGES})
