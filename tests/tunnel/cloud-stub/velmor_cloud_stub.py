#!/usr/bin/env python3
"""velmor-cloud-stub: loopback stand-in for the tunnel service's cloud servers.

The tunnel kit's tests run it as a process on 127.0.0.1. It speaks the kit's packet framing (command,
length, masked payload) with the mask word it is given, and serves on one TCP port:
  - the control server, commands 100-123: hosts register by SID, clients by their tunnel server id;
    the stub relays the NIC exchange (119 -> 121, 122 -> 120), the connect request (client's 106 ->
    host's 106 notification) and the connect result (host's 108/109 -> client), answers 115, 118
    and 112;
  - the direct-connection server, commands 200-206: listening sides register their addresses with
    200, a connecting side's 203 is answered with 205 and forwarded to the listening side as 204.
Since the kit points its direct connector at the control address, both share the port. With
--rendezvous the rendezvous HTTPS server runs on a listener and thread of its own (rendezvous.py: its
options, answers and log lines); with --pairing the pairing HTTPS server likewise (pairing.py). Later servers
of the tunnel service (rendezvous and pairing, relay, TCP and UDP NAT detection, shunts) join as
further classes with their rows in DISPATCH.
The relay server (--relay), the TCP NAT-detection servers and the TCP shunt server (--servers)
listen on addresses of their own; tcp_servers.py describes them and their log lines.

Every message received or sent is one log line, flushed at once:
    open peer=IP:PORT
    recv cmd=N peer=IP:PORT len=N [text=TEXT | hex=HEX]
    fields cmd=N peer=IP:PORT NAME=VALUE...
    sent cmd=N peer=IP:PORT len=N [text=TEXT | hex=HEX]
    ignore cmd=N peer=IP:PORT [REASON]
    drop peer=IP:PORT REASON
    close peer=IP:PORT
text= is used for a printable ASCII payload with exactly one terminating NUL, hex= otherwise. A
fields line follows the recv line of a control command and gives the fields the stub read from it.

One thread, one selector; every socket is non-blocking and sends are queued, so a dead or slow
peer never stalls the others.

With --servers, the UDP NAT-detection servers and the UDP shunt server run in the same loop; their
options, answers and log lines are described in udp_servers.py.
"""

import argparse
import selectors
import signal
import socket
import struct
import sys
import threading

sys.dont_write_bytecode = True  # no bytecode cache beside the sources for the modules below
import pairing  # noqa: E402
import rendezvous  # noqa: E402
import tcp_servers  # noqa: E402
import udp_servers  # noqa: E402

# Command ids of the control server.
CMD_CONN_REG_HOST = 100
CMD_CONN_REG_HOST_RSP = 101
CMD_CONN_REG_HOST_FAIL_RSP = 102
CMD_CONN_REG_CLIENT = 103
CMD_CONN_REG_CLIENT_RSP = 104
CMD_CONN_REG_CLIENT_FAIL_RSP = 105
CMD_CONN_CONN_NOTIFY_HOST = 106
CMD_CONN_CONN_RSP = 108
CMD_CONN_CONN_FAIL_RSP = 109
CMD_CONN_DEREG_HOST = 112
CMD_CONN_DEREG_HOST_RSP = 113
CMD_CONN_DEREG_HOST_FAIL_RSP = 114
CMD_CONN_CLIENT_CONNECTED = 115
CMD_CONN_CLIENT_CONNECTED_RSP = 116
CMD_CONN_CLIENT_CONNECTED_FAIL_RSP = 117
CMD_CONN_HOST_ALIVE = 118
CMD_CONN_REG_NIC = 119
CMD_CONN_REG_NIC_CLIENT_RSP = 120
CMD_CONN_NOTIFY_HOST_NIC = 121
CMD_CONN_NOTIFY_HOST_NIC_RSP = 122
CMD_CONN_REG_NIC_FAIL_RSP = 123
CMD_CONN_NO_MATCH = 0xFFFFFFFF

# Sizes of the control records the stub writes, and the width of one address of the address list.
CONN_NOTIFY_SIZE = 706
CONN_RESULT_SIZE = 772
ADDRESS_WIDTH = 32
ADDRESS_COUNT = 5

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


def field_text(record, offset, width):
    """A fixed-width text field: up to its first NUL or the field's end; a short record reads as
    padded with zeros."""
    return payload_text(record[offset:offset + width])


def shown(value):
    """A field value for the log: one word, anything but printable ASCII shown as "?"."""
    return "".join(c if "!" <= c <= "~" else "?" for c in str(value))


def field_uint(record, offset, width):
    return int.from_bytes(record[offset:offset + width].ljust(width, b"\0"), "little")


def put_text(record, offset, width, text):
    """Writes a text into a zeroed field, with its NUL when it fits."""
    data = text.encode("ascii")[:width]
    record[offset:offset + len(data)] = data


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
        self.lock = threading.Lock()  # the rendezvous server's and relay splice threads log too

    def line(self, text):
        with self.lock:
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
                if kind == "udp":
                    link.readable()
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
        fields = CONTROL_FIELDS.get(cmd)
        if fields is not None:
            self.log.line("fields cmd=%d peer=%s %s" % (
                cmd, link.peer, " ".join("%s=%s" % (k, shown(v)) for k, v in fields(payload).items())))
        if self.options.silent or cmd in self.options.silent_on:
            return
        if cmd in self.options.drop_on:
            self.log.line("drop peer=%s on cmd=%d" % (link.peer, cmd))
            self.close(link)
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


class ControlServer:
    """Control server: hosts registered by SID, clients by their tunnel server id, one link each.

    100 SID registers a host (101; 102 for an empty SID or with --refuse 102); a later 100 with the
    same SID moves it to the newer link. 118 from a registered host is answered with 118. 112 SID
    from the link that holds the SID deregisters it (113), else 114 (or always with --refuse 114).
    103 id registers a client (104 with the address list; 105 for an empty id or --refuse 105).
    119 from a registered client is forwarded to the host its record names as 121; 123 when that
    host or the client's registration is missing. The host's 122 goes to the client its record
    names as 120 (as 123 with --refuse 123). A client's 106 becomes the host's 706-byte 106
    notification; 109 to the client when the host is not registered or the id is not the link's
    (or with --refuse 109). The host's 108/109 go to the client the record names. 115 with the
    link's own id gets 116, else 117 (or always with --refuse 117). Records are forwarded as they
    came, so tests can hand a side short or odd records; a 122, 108 or 109 that names no registered
    client gets 0xFFFFFFFF back (no match). Commands from a link that lacks the role they need are
    ignored and logged.
    """

    def __init__(self, hub):
        self.hub = hub
        self.refuse = set(hub.options.refuse or ())
        self.addresses = hub.options.address_list
        self.hosts = {}    # SID -> link
        self.clients = {}  # tunnel server id -> link

    def is_host(self, link):
        return any(l is link for l in self.hosts.values())

    def not_host(self, link, cmd):
        if self.is_host(link):
            return False
        self.hub.log.line("ignore cmd=%d peer=%s not a registered host" % (cmd, link.peer))
        return True

    def address_list(self):
        record = bytearray(ADDRESS_WIDTH * ADDRESS_COUNT)
        for i, text in enumerate(self.addresses):
            put_text(record, i * ADDRESS_WIDTH, ADDRESS_WIDTH, text)
        return bytes(record)

    # host side

    def on_reg_host(self, link, payload):
        sid = payload_text(payload)
        if CMD_CONN_REG_HOST_FAIL_RSP in self.refuse or not sid:
            link.send(CMD_CONN_REG_HOST_FAIL_RSP)
            return
        self.hosts[sid] = link
        link.send(CMD_CONN_REG_HOST_RSP)

    def on_host_alive(self, link, _payload):
        if not self.not_host(link, CMD_CONN_HOST_ALIVE):
            link.send(CMD_CONN_HOST_ALIVE)

    def on_dereg_host(self, link, payload):
        sid = payload_text(payload)
        if CMD_CONN_DEREG_HOST_FAIL_RSP in self.refuse or self.hosts.get(sid) is not link:
            link.send(CMD_CONN_DEREG_HOST_FAIL_RSP)
            return
        del self.hosts[sid]
        link.send(CMD_CONN_DEREG_HOST_RSP)

    def on_host_nic(self, link, payload):
        if self.not_host(link, CMD_CONN_NOTIFY_HOST_NIC_RSP):
            return
        client = self.clients.get(nic_fields(payload)["client"])
        if client is None:
            link.send(CMD_CONN_NO_MATCH)
        elif CMD_CONN_REG_NIC_FAIL_RSP in self.refuse:
            client.send(CMD_CONN_REG_NIC_FAIL_RSP)
        else:
            client.send(CMD_CONN_REG_NIC_CLIENT_RSP, payload)

    def on_conn_result(self, link, cmd, payload):
        if self.not_host(link, cmd):
            return
        client = self.clients.get(conn_result_fields(payload)["client"])
        if client is None:
            link.send(CMD_CONN_NO_MATCH)
        else:
            client.send(cmd, payload)

    def on_conn_rsp(self, link, payload):
        self.on_conn_result(link, CMD_CONN_CONN_RSP, payload)

    def on_conn_fail_rsp(self, link, payload):
        self.on_conn_result(link, CMD_CONN_CONN_FAIL_RSP, payload)

    # client side

    def on_reg_client(self, link, payload):
        client_id = payload_text(payload)
        if CMD_CONN_REG_CLIENT_FAIL_RSP in self.refuse or not client_id:
            link.send(CMD_CONN_REG_CLIENT_FAIL_RSP)
            return
        self.clients[client_id] = link
        link.send(CMD_CONN_REG_CLIENT_RSP, self.address_list())

    def on_reg_nic(self, link, payload):
        fields = nic_fields(payload)
        host = self.hosts.get(fields["sid"])
        if host is None or self.clients.get(fields["client"]) is not link:
            link.send(CMD_CONN_REG_NIC_FAIL_RSP)
            return
        host.send(CMD_CONN_NOTIFY_HOST_NIC, payload)

    def on_conn_request(self, link, payload):
        fields = conn_request_fields(payload)
        host = self.hosts.get(fields["sid"])
        if (CMD_CONN_CONN_FAIL_RSP in self.refuse or host is None
                or self.clients.get(fields["client"]) is not link):
            record = bytearray(CONN_RESULT_SIZE)
            put_text(record, 0, CONN_RESULT_SIZE, fields["client"])
            link.send(CMD_CONN_CONN_FAIL_RSP, bytes(record))
            return
        # The unread text at offset 2 carries the client token; the five addresses are the list of 104.
        notify = bytearray(CONN_NOTIFY_SIZE)
        notify[2:257] = payload[513:768].ljust(255, b"\0")
        notify[257:512] = payload[258:513].ljust(255, b"\0")
        notify[512:672] = self.address_list()
        notify[672:706] = payload[768:802].ljust(34, b"\0")
        host.send(CMD_CONN_CONN_NOTIFY_HOST, bytes(notify))

    def on_client_connected(self, link, payload):
        client_id = payload_text(payload)
        if CMD_CONN_CLIENT_CONNECTED_FAIL_RSP in self.refuse or self.clients.get(client_id) is not link:
            link.send(CMD_CONN_CLIENT_CONNECTED_FAIL_RSP)
            return
        link.send(CMD_CONN_CLIENT_CONNECTED_RSP)

    def on_close(self, link):
        for table in (self.hosts, self.clients):
            for key in [k for k, l in table.items() if l is link]:
                del table[key]


def nic_fields(record):
    return {"sid": field_text(record, 0, 128), "version": field_text(record, 128, 127),
            "client": field_text(record, 255, 257), "nics": field_uint(record, 512, 4),
            "types": field_uint(record, 516, 4), "timeout": field_uint(record, 520, 4)}


def conn_request_fields(record):
    return {"sid": field_text(record, 0, 256), "client": field_text(record, 258, 255),
            "token": field_text(record, 513, 255),
            "relay": "%s:%d" % (field_text(record, 768, 32), field_uint(record, 800, 2))}


def conn_result_fields(record):
    return {"client": field_text(record, 0, CONN_RESULT_SIZE)}


def sid_fields(payload):
    return {"sid": field_text(payload, 0, len(payload))}


def client_fields(payload):
    return {"client": field_text(payload, 0, len(payload))}


# Command id -> the fields the log shows for it, for every control command a host or client sends.
CONTROL_FIELDS = {
    CMD_CONN_REG_HOST: sid_fields,
    CMD_CONN_DEREG_HOST: sid_fields,
    CMD_CONN_REG_CLIENT: client_fields,
    CMD_CONN_CLIENT_CONNECTED: client_fields,
    CMD_CONN_REG_NIC: nic_fields,
    CMD_CONN_NOTIFY_HOST_NIC_RSP: nic_fields,
    CMD_CONN_CONN_NOTIFY_HOST: conn_request_fields,
    CMD_CONN_CONN_RSP: conn_result_fields,
    CMD_CONN_CONN_FAIL_RSP: conn_result_fields,
}
CONTROL_FIELDS.update(tcp_servers.FIELDS)

# The servers the hub makes, and command id -> (server, handler) for everything a peer may send.
SERVERS = (ControlServer, DirectServer) + tcp_servers.SERVERS
DISPATCH = {
    CMD_CONN_REG_HOST: (ControlServer, ControlServer.on_reg_host),
    CMD_CONN_REG_CLIENT: (ControlServer, ControlServer.on_reg_client),
    CMD_CONN_CONN_NOTIFY_HOST: (ControlServer, ControlServer.on_conn_request),
    CMD_CONN_CONN_RSP: (ControlServer, ControlServer.on_conn_rsp),
    CMD_CONN_CONN_FAIL_RSP: (ControlServer, ControlServer.on_conn_fail_rsp),
    CMD_CONN_DEREG_HOST: (ControlServer, ControlServer.on_dereg_host),
    CMD_CONN_CLIENT_CONNECTED: (ControlServer, ControlServer.on_client_connected),
    CMD_CONN_HOST_ALIVE: (ControlServer, ControlServer.on_host_alive),
    CMD_CONN_REG_NIC: (ControlServer, ControlServer.on_reg_nic),
    CMD_CONN_NOTIFY_HOST_NIC_RSP: (ControlServer, ControlServer.on_host_nic),
    CMD_CONN_REG_ADDR: (DirectServer, DirectServer.on_reg_addr),
    CMD_CONN_DIR_CONN: (DirectServer, DirectServer.on_dir_conn),
}
DISPATCH.update(tcp_servers.DISPATCH)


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


def parse_command(text):
    try:
        value = int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError("not a command number: %r" % text) from None
    if not 0 <= value <= 0xFFFFFFFF:
        raise argparse.ArgumentTypeError("command must fit 32 bits: %r" % text)
    return value


def parse_address_list(text):
    addresses = text.split(";")
    if len(addresses) > ADDRESS_COUNT:
        raise argparse.ArgumentTypeError("at most %d addresses: %r" % (ADDRESS_COUNT, text))
    for address in addresses:
        if len(address) > ADDRESS_WIDTH or not all(0x20 < ord(c) < 0x7F for c in address):
            raise argparse.ArgumentTypeError("address not printable ASCII of at most %d characters: %r"
                                             % (ADDRESS_WIDTH, address))
    return addresses + [""] * (ADDRESS_COUNT - len(addresses))


# Refusal answers --refuse accepts.
REFUSALS = (CMD_CONN_REG_HOST_FAIL_RSP, CMD_CONN_REG_CLIENT_FAIL_RSP, CMD_CONN_CONN_FAIL_RSP,
            CMD_CONN_DEREG_HOST_FAIL_RSP, CMD_CONN_CLIENT_CONNECTED_FAIL_RSP, CMD_CONN_REG_NIC_FAIL_RSP,
            CMD_CONN_REG_ADDR_FAIL_RSP, CMD_CONN_DIR_CONN_FAIL_RSP, tcp_servers.CMD_TCP_SHUNT_REG_FAIL_RSP)


def parse_servers(text):
    servers = text.split(",")
    if len(servers) != ADDRESS_COUNT:
        raise argparse.ArgumentTypeError("expected %d addresses A1,...,A5, got %r" % (ADDRESS_COUNT, text))
    for address in servers:
        try:
            socket.inet_aton(address)
        except OSError:
            raise argparse.ArgumentTypeError("not a dotted IPv4 address: %r" % address) from None
        if address.count(".") != 3:
            raise argparse.ArgumentTypeError("not a dotted IPv4 address: %r" % address)
    return servers


def parse_args(argv):
    p = argparse.ArgumentParser(prog="velmor-cloud-stub", description=__doc__.split("\n\n")[0])
    p.add_argument("--listen", type=parse_address, default=("127.0.0.1", 0), metavar="IP:PORT",
                   help="TCP address of the servers (port 0 picks one); default 127.0.0.1:0")
    p.add_argument("--mask-word", type=parse_mask_word, default=DEFAULT_MASK_WORD, metavar="WORD",
                   help="32-bit payload mask word, decimal or 0x hex; default 0x%08X" % DEFAULT_MASK_WORD)
    p.add_argument("--refuse", type=int, action="append", choices=REFUSALS, metavar="CODE",
                   help="refuse with CODE where it applies: 102 (100), 105 (103), 109 (106), 114 (112),"
                        " 117 (115), 123 (122 -> 123 instead of 120), 202 (200), 206 (203), 702 (700);"
                        " repeatable")
    p.add_argument("--silent", action="store_true", help="log what arrives, answer nothing")
    p.add_argument("--silent-on", type=parse_command, action="append", default=[], metavar="CMD",
                   help="log command CMD when it arrives, neither answer nor forward it; repeatable")
    p.add_argument("--drop-on", type=parse_command, action="append", default=[], metavar="CMD",
                   help="close the link that sends command CMD, unanswered; repeatable")
    p.add_argument("--address-list", type=parse_address_list, metavar="A;B;C;D;E",
                   help="the five server addresses of 104 and of the host's 106 notification (each at"
                        " most 32 characters, missing ones empty); default the listening IP five times")
    p.add_argument("--log", metavar="FILE", help="message log (appended); default standard output")
    # NAT traversal servers (tcp_servers.py, udp_servers.py).
    p.add_argument("--relay", type=parse_address, metavar="IP:PORT",
                   help="relay server address (port 0 picks one, printed as \"relay listening PORT\")")
    p.add_argument("--servers", type=parse_servers, metavar="A1,A2,A3,A4,A5",
                   help="the five server addresses of the 104 list (default of --address-list);"
                        " TCP NAT detection 1 on A1:10240-10242, 2 on A2:10241-10242, TCP shunt on"
                        " A1:10243 (tcp_servers.py); UDP shunt on A3:10243, UDP NAT detection server 1"
                        " on A4:10240-10242, server 2 on A5:10241-10242 (udp_servers.py)")
    p.add_argument("--udp-shunt-503", action="store_true",
                   help="answer a UDP shunt query for a peer not registered with 503 (it still waits)")
    rendezvous.add_options(p, parse_address)
    pairing.add_options(p, parse_address)
    options = p.parse_args(argv)
    rendezvous.check_options(p, options)
    pairing.check_options(p, options)
    if options.address_list is None and options.servers:
        options.address_list = list(options.servers)
    if options.address_list is None:
        options.address_list = [options.listen[0]] * ADDRESS_COUNT
    return options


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
    if options.servers:
        try:
            udp_servers.start(hub, options.servers)
        except OSError as err:
            print("velmor-cloud-stub: cannot bind: %s" % err.strerror, file=sys.stderr)
            return 1
    try:
        extra = tcp_servers.listen(hub, options)
    except OSError as err:
        print("velmor-cloud-stub: %s" % err.strerror, file=sys.stderr)
        return 1
    control = hub.servers[ControlServer]
    try:
        rendezvous_port = rendezvous.start(options, hub.log, lambda sid: sid in control.hosts)
    except OSError as err:
        print("velmor-cloud-stub: rendezvous server: %s" % err, file=sys.stderr)
        return 1
    try:
        pairing_port = pairing.start(options, hub.log)
    except OSError as err:
        print("velmor-cloud-stub: pairing server: %s" % err, file=sys.stderr)
        return 1
    print("listening %d" % port, flush=True)
    for line in extra:
        print(line, flush=True)
    if rendezvous_port is not None:
        print("rendezvous listening %d" % rendezvous_port, flush=True)
    if pairing_port is not None:
        print("pairing listening %d" % pairing_port, flush=True)

    def stop(_signum, _frame):
        hub.running = False
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    hub.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
