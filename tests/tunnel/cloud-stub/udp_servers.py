"""UDP servers of velmor-cloud-stub: the UDP NAT-detection servers and the UDP shunt server.

Started with --servers A1,A2,A3,A4,A5 (the five addresses of the control server's address list);
each address must be one of this machine's (tests use 127.0.0.x). The ports are the kit's fixed
ones, so two stubs on one address collide; a bind failure ends the stub with status 1 before its
"listening" line. Without --servers no UDP socket is opened. Datagrams are the bare records, no
framing or mask:

NAT detection, the 420-byte record (command at 0, name at 4, local IP at 259, local port at 292,
type at 296, behind flag at 300, public IP at 308, public port at 340, ...):
  - A4:10240 is server 1. A record with command 1 (request) or 0 (query) is answered to its source
    from the same socket: the record as it came, with the public IP and port set to the source
    address the stub saw, the behind flag 1 when that differs from the record's local IP and port
    (else 0), and the type:
        0   not behind (source equal to the local address)
        -1  behind, and no probe of this record has arrived yet
        1   behind, every probe came from the public address seen on 10240
        2   behind, a probe came from another public IP or port
    Every copy is answered on its own. Other commands are logged and ignored.
  - A4:10241, A4:10242, A5:10241, A5:10242 take the probes: logged, never answered. A probe is
    matched to its record by name, local IP and local port. When A5 equals A4, one socket per port
    serves both.
UDP shunt, the 848-byte ShuntInfo (command at 0, own id at 4, peer id at 259, public IP at 514,
server word at 548, address count at 556, type list at 560, address list at 592):
  - A3:10243. Every 500 with an own id (re)registers that id at the datagram's source address with
    its record; each id gets a server word of its own (0x5EED0001, 0x5EED0002, ... in order of first
    registration), kept for the stub's life.
  - A 500 with an empty peer id is answered with 501: the record sent back with command 501 and the
    id's server word.
  - A 500 naming a peer id is a query (not answered with 501). When the peer is registered, or once
    it registers (after its own 501), both get a -234 notification: own id = the receiver's id,
    peer id = the other's id, public IP = the receiver's source IP as the stub saw it, server word =
    the receiver's word, address count, type list and address list = the other's, as registered.
    One pairing per query; the kit ignores a notification whose public IP is a prefix of the
    address list, so the two sides need different public IPs.
  - --udp-shunt-503: a query for a peer not registered is also answered with 503 (the record sent
    back with command 503 and the word); the query stays pending all the same.
  - Other commands and records without an own id are logged and ignored.
--silent (answer nothing) and --silent-on CMD (CMD is the record's command word) apply here too.

Log lines (one per datagram, flushed; udp= is the stub's socket, peer= the remote address; text
fields shown as one word, anything but printable ASCII as "?"):
    recv udp=IP:PORT peer=IP:PORT len=420 cmd=N name=S local=IP:PORT type=N behind=N public=IP:PORT
         server1=IP:PORT server2=IP probes=A,B
    sent udp=IP:PORT peer=IP:PORT len=420 cmd=N name=S local=... (the same fields as answered)
    recv udp=IP:10243 peer=IP:PORT len=848 cmd=N id=S peer_id=S ip=S word=N count=N types=S addrs=S
    sent udp=IP:10243 peer=IP:PORT len=848 cmd=N id=S peer_id=S ip=S word=N count=N types=S addrs=S
    wait udp=IP:10243 peer=IP:PORT id=S peer_id=S        (a query held until the peer registers)
    ignore udp=IP:PORT peer=IP:PORT cmd=N REASON
    drop udp=IP:PORT peer=IP:PORT len=N REASON             (wrong size, or a send the kernel refused)
word= is decimal, cmd= signed (the notification is cmd=-234).
"""

import selectors
import socket
import struct

DETECT_PORT = 10240
PROBE_PORTS = (10241, 10242)
SHUNT_PORT = 10243

DETECT_RECORD_SIZE = 420
DETECT_CMD_QUERY = 0
DETECT_CMD_REQUEST = 1
TYPE_UNKNOWN = -1
TYPE_OPEN = 0
TYPE_KEEPS_MAPPING = 1
TYPE_CHANGES_MAPPING = 2

SHUNT_RECORD_SIZE = 848
SHUNT_CMD_REGISTER = 500
SHUNT_CMD_REGISTER_RSP = 501
SHUNT_CMD_REGISTER_PEER_ID_NOT_EXIST = 503
CLIENT_STATUS_SHUNT_NOTIFY = -234
FIRST_SERVER_WORD = 0x5EED0001

INT = struct.Struct("<i")


def text_at(record, offset, width):
    """A fixed-width text field up to its first NUL or the field's end."""
    return record[offset:offset + width].split(b"\0", 1)[0].decode("ascii", "replace")


def int_at(record, offset):
    return INT.unpack_from(record, offset)[0]


def set_text(record, offset, width, text):
    data = text.encode("ascii")[:width]
    record[offset:offset + width] = data + bytes(width - len(data))


def shown(value):
    return "".join(c if "!" <= c <= "~" else "?" for c in str(value))


def address_text(address):
    return "%s:%d" % address[:2]


# --- sockets -------------------------------------------------------------------------------------

class Endpoint:
    """One bound UDP socket and the handler its datagrams go to: handler(endpoint, data, source)."""

    # Datagrams read per readiness, so one flooded socket does not starve the others.
    BATCH = 64

    def __init__(self, hub, address, handler):
        self.hub = hub
        self.name = address_text(address)
        self.handlers = [handler]
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            self.sock.bind(address)
        except OSError:
            self.sock.close()
            raise
        self.sock.setblocking(False)
        hub.sel.register(self.sock, selectors.EVENT_READ, ("udp", self))

    def readable(self):
        for _ in range(self.BATCH):
            try:
                data, source = self.sock.recvfrom(65536)
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                continue  # an ICMP error of an earlier send; the socket goes on
            for handler in self.handlers:
                handler(self, data, source)

    def send(self, data, destination):
        """Sends without waiting; a datagram the kernel will not take now is dropped and logged."""
        try:
            self.sock.sendto(data, destination)
            return True
        except OSError as err:
            self.hub.log.line("drop udp=%s peer=%s len=%d send failed: %s"
                              % (self.name, address_text(destination), len(data), shown(err.strerror)))
            return False


def quiet(hub, cmd):
    """--silent and --silent-on: the datagram is logged, nothing is answered or changed."""
    options = hub.options
    return options.silent or (cmd & 0xFFFFFFFF) in options.silent_on


# --- NAT detection -------------------------------------------------------------------------------

def detect_fields(record):
    return ("cmd=%d name=%s local=%s:%d type=%d behind=%d public=%s:%d server1=%s:%d server2=%s probes=%d,%d"
            % (int_at(record, 0), shown(text_at(record, 4, 255)), shown(text_at(record, 259, 33)),
               int_at(record, 292), int_at(record, 296), int_at(record, 300), shown(text_at(record, 308, 32)),
               int_at(record, 340), shown(text_at(record, 348, 32)), int_at(record, 344),
               shown(text_at(record, 380, 32)), int_at(record, 412), int_at(record, 416)))


class DetectState:
    """What the servers saw of one detect record: the source on 10240 and the probes' sources."""

    def __init__(self):
        self.seen = None
        self.probes = set()


class UdpNatDetectServer:
    """Server 1 on A4 (10240, 10241, 10242) and server 2 on A5 (10241, 10242), sharing one table."""

    def __init__(self, hub):
        self.hub = hub
        self.states = {}  # (name, local IP, local port) -> DetectState

    def state(self, record):
        key = (record[4:259], record[259:292], record[292:296])
        return self.states.setdefault(key, DetectState())

    def read(self, endpoint, data, source):
        """The record of a datagram, logged; None when it is not one."""
        if len(data) != DETECT_RECORD_SIZE:
            self.hub.log.line("drop udp=%s peer=%s len=%d not a %d-byte record"
                              % (endpoint.name, address_text(source), len(data), DETECT_RECORD_SIZE))
            return None
        self.hub.log.line("recv udp=%s peer=%s len=%d %s"
                          % (endpoint.name, address_text(source), len(data), detect_fields(data)))
        return data

    def on_probe(self, endpoint, data, source):
        record = self.read(endpoint, data, source)
        if record is None or quiet(self.hub, int_at(record, 0)):
            return
        self.state(record).probes.add(source[:2])

    def on_detect(self, endpoint, data, source):
        record = self.read(endpoint, data, source)
        if record is None:
            return
        cmd = int_at(record, 0)
        if quiet(self.hub, cmd):
            return
        if cmd not in (DETECT_CMD_QUERY, DETECT_CMD_REQUEST):
            self.hub.log.line("ignore udp=%s peer=%s cmd=%d not a request or query"
                              % (endpoint.name, address_text(source), cmd))
            return
        state = self.state(record)
        state.seen = source[:2]
        local = (text_at(record, 259, 33), int_at(record, 292))
        behind = int(local != state.seen)
        if not behind:
            nat_type = TYPE_OPEN
        elif not state.probes:
            nat_type = TYPE_UNKNOWN
        elif state.probes == {state.seen}:
            nat_type = TYPE_KEEPS_MAPPING
        else:
            nat_type = TYPE_CHANGES_MAPPING
        answer = bytearray(record)
        INT.pack_into(answer, 296, nat_type)
        INT.pack_into(answer, 300, behind)
        set_text(answer, 308, 32, source[0])
        INT.pack_into(answer, 340, source[1])
        if endpoint.send(bytes(answer), source):
            self.hub.log.line("sent udp=%s peer=%s len=%d %s"
                              % (endpoint.name, address_text(source), len(answer), detect_fields(answer)))


# --- shunt ---------------------------------------------------------------------------------------

def shunt_fields(record):
    return ("cmd=%d id=%s peer_id=%s ip=%s word=%d count=%d types=%s addrs=%s"
            % (int_at(record, 0), shown(text_at(record, 4, 255)), shown(text_at(record, 259, 255)),
               shown(text_at(record, 514, 32)), struct.unpack_from("<I", record, 548)[0], int_at(record, 556),
               shown(text_at(record, 560, 32)), shown(text_at(record, 592, 256))))


class Registration:
    """One registered id: where its datagrams come from, its latest record and its server word."""

    def __init__(self, own_id, word):
        self.own_id = own_id
        self.word = word
        self.source = None
        self.record = None


class UdpShuntServer:
    """The shunt on A3:10243: registrations by own id, queries, and the pairing notifications."""

    def __init__(self, hub):
        self.hub = hub
        self.endpoint = None
        self.registrations = {}  # own id -> Registration
        self.pending = {}        # wanted peer id -> own ids of the queries waiting for it, in order
        self.next_word = FIRST_SERVER_WORD

    def send(self, record, destination):
        if self.endpoint.send(bytes(record), destination):
            self.hub.log.line("sent udp=%s peer=%s len=%d %s"
                              % (self.endpoint.name, address_text(destination), len(record), shunt_fields(record)))

    def reply(self, registration, cmd):
        """The registration's record sent back to it with this command and its server word."""
        answer = bytearray(registration.record)
        INT.pack_into(answer, 0, cmd)
        struct.pack_into("<I", answer, 548, registration.word)
        self.send(answer, registration.source)

    def notify(self, receiver, other):
        record = bytearray(SHUNT_RECORD_SIZE)
        INT.pack_into(record, 0, CLIENT_STATUS_SHUNT_NOTIFY)
        record[4:259] = receiver.record[4:259]
        record[259:514] = other.record[4:259]
        set_text(record, 514, 32, receiver.source[0])
        struct.pack_into("<I", record, 548, receiver.word)
        record[556:SHUNT_RECORD_SIZE] = other.record[556:SHUNT_RECORD_SIZE]
        self.send(record, receiver.source)

    def pair(self, querier, peer):
        self.notify(peer, querier)
        self.notify(querier, peer)

    def register(self, own_id, record, source):
        registration = self.registrations.get(own_id)
        if registration is None:
            registration = self.registrations[own_id] = Registration(own_id, self.next_word)
            self.next_word = (self.next_word + 1) & 0xFFFFFFFF
        registration.source = source[:2]
        registration.record = record
        return registration

    def on_datagram(self, endpoint, data, source):
        peer_text = address_text(source)
        if len(data) != SHUNT_RECORD_SIZE:
            self.hub.log.line("drop udp=%s peer=%s len=%d not a %d-byte record"
                              % (endpoint.name, peer_text, len(data), SHUNT_RECORD_SIZE))
            return
        cmd = int_at(data, 0)
        self.hub.log.line("recv udp=%s peer=%s len=%d %s" % (endpoint.name, peer_text, len(data), shunt_fields(data)))
        if quiet(self.hub, cmd):
            return
        own_id, peer_id = text_at(data, 4, 255), text_at(data, 259, 255)
        if cmd != SHUNT_CMD_REGISTER or not own_id:
            self.hub.log.line("ignore udp=%s peer=%s cmd=%d %s" % (
                endpoint.name, peer_text, cmd, "no own id" if cmd == SHUNT_CMD_REGISTER else "not a registration"))
            return
        registration = self.register(own_id, data, source)
        if not peer_id:
            self.reply(registration, SHUNT_CMD_REGISTER_RSP)
        elif peer_id in self.registrations:
            self.pair(registration, self.registrations[peer_id])
        else:
            waiting = self.pending.setdefault(peer_id, [])
            if own_id not in waiting:
                waiting.append(own_id)
            self.hub.log.line("wait udp=%s peer=%s id=%s peer_id=%s"
                              % (endpoint.name, peer_text, shown(own_id), shown(peer_id)))
            if self.hub.options.udp_shunt_503:
                self.reply(registration, SHUNT_CMD_REGISTER_PEER_ID_NOT_EXIST)
        # Queries that waited for this id are answered now, after its own answer.
        for querier_id in self.pending.pop(own_id, []):
            self.pair(self.registrations[querier_id], registration)


# --- start-up ------------------------------------------------------------------------------------

def start(hub, servers):
    """Binds the UDP servers on servers[2] (shunt), servers[3] (server 1) and servers[4] (server 2).
    Raises OSError naming the address that could not be bound."""
    detect = UdpNatDetectServer(hub)
    shunt = UdpShuntServer(hub)
    server1, server2, shunt_ip = servers[3], servers[4], servers[2]
    probes = {}

    def bind(address, handler):
        try:
            return Endpoint(hub, address, handler)
        except OSError as err:
            raise OSError(err.errno, "%s (UDP %s)" % (err.strerror, address_text(address))) from None

    shunt.endpoint = bind((shunt_ip, SHUNT_PORT), shunt.on_datagram)
    bind((server1, DETECT_PORT), detect.on_detect)
    for ip in (server1, server2):
        for port in PROBE_PORTS:
            if (ip, port) not in probes:
                probes[(ip, port)] = bind((ip, port), detect.on_probe)
    return detect, shunt
