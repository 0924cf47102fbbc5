#!/usr/bin/env python3
"""Self-test of velmor-cloud-stub: runs it as a process on 127.0.0.1 and speaks to it with framing
and records written here, not imported from the stub, so a fault in the stub's masking, reassembly
or record layouts shows. The control server is driven by a scripted host and client; the rendezvous
and pairing servers by Python's ssl client and curl against a test CA made with openssl."""

import json
import os
import re
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import unittest

STUB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "velmor_cloud_stub.py")
KIT_MASK = 0x5A3C96E1


def masked(payload, word):
    # Byte by byte: the mask's little-endian bytes over every whole group that has a byte after it.
    key = word.to_bytes(4, "little")
    n = max(0, len(payload) - 1) // 4 * 4
    return bytes(b ^ key[i % 4] if i < n else b for i, b in enumerate(payload))


def frame(cmd, payload, word=KIT_MASK):
    return cmd.to_bytes(4, "little") + len(payload).to_bytes(4, "little") + masked(payload, word)


def text(s):
    return s.encode() + b"\0"


def field(s, width):
    """A fixed-width text field: the text, its NUL when it fits, zeros to the width."""
    data = s.encode()
    assert len(data) <= width
    return data + bytes(width - len(data))


def nic(sid, client, version="4.1.2", nics=1, types=15, timeout=0):
    return (field(sid, 128) + field(version, 127) + field(client, 257)
            + struct.pack("<III", nics, types, timeout))


def conn_request(sid, client, token="", relay="", relay_port=0):
    return (field(sid, 256) + bytes(2) + field(client, 255) + field(token, 255)
            + field(relay, 32) + struct.pack("<H", relay_port))


def conn_result(client):
    return field(client, 772)


NO_MATCH = 0xFFFFFFFF


class Peer:
    """A blocking client of the stub that reads whole frames."""

    def __init__(self, port, word=KIT_MASK):
        self.word = word
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=3)

    def send(self, cmd, payload=b""):
        self.sock.sendall(frame(cmd, payload, self.word))

    def read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError("stub closed the link")
            data += chunk
        return data

    def recv(self):
        cmd, length = struct.unpack("<II", self.read_exact(8))
        return cmd, masked(self.read_exact(length), self.word)

    def expect_nothing(self, seconds=0.3):
        self.sock.settimeout(seconds)
        try:
            data = self.sock.recv(1)
        except socket.timeout:
            return True
        finally:
            self.sock.settimeout(3)
        raise AssertionError("unexpected bytes from the stub: %r" % data)

    def close(self):
        self.sock.close()


class Stub:
    def __init__(self, *args):
        self.log = tempfile.NamedTemporaryFile("r", suffix=".log")
        self.proc = subprocess.Popen([sys.executable, STUB, "--listen", "127.0.0.1:0", "--log", self.log.name, *args],
                                     stdout=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline().split()
        assert first[:1] == ["listening"], first
        self.port = int(first[1])
        if "--rendezvous" in args:
            line = self.proc.stdout.readline().split()
            assert line[:2] == ["rendezvous", "listening"], line
            self.rendezvous_port = int(line[2])
        if "--pairing" in args:
            line = self.proc.stdout.readline().split()
            assert line[:2] == ["pairing", "listening"], line
            self.pairing_port = int(line[2])

    def lines(self, until=None, timeout=3.0):
        """The log's lines; with until, waits until a line starts with that text."""
        deadline = time.monotonic() + timeout
        while True:
            self.log.seek(0)
            lines = self.log.read().splitlines()
            if until is None or any(l.startswith(until) for l in lines) or time.monotonic() > deadline:
                return lines
            time.sleep(0.02)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=5)
        self.proc.stdout.close()
        self.log.close()


class StubCase(unittest.TestCase):
    """Starts stubs and peers that the test's clean-up stops."""

    def start(self, *args):
        stub = Stub(*args)
        self.addCleanup(stub.stop)
        return stub

    def peer(self, stub, word=KIT_MASK):
        p = Peer(stub.port, word)
        self.addCleanup(p.close)
        return p


class StubTest(StubCase):
    """Framing, logging and the direct-connection server."""

    def test_own_mask_helper(self):
        # Pins this file's masking to literal bytes, so the stub is checked against a fixed reference.
        self.assertEqual(masked(bytes(9), KIT_MASK), bytes.fromhex("e1963c5a" "e1963c5a" "00"))
        self.assertEqual(masked(b"abcd", KIT_MASK), b"abcd")
        self.assertEqual(masked(bytes(8), KIT_MASK), bytes.fromhex("e1963c5a" "00000000"))

    def test_register_connect_forward(self):
        stub = self.start()
        listener, connector = self.peer(stub), self.peer(stub)
        # Registration split inside the header and inside the payload, as a stream may deliver it.
        wire = frame(200, text("L1;127.0.0.1:9001;10.0.0.2:9001"))
        for piece in (wire[:3], wire[3:8], wire[8:13], wire[13:]):
            listener.sock.sendall(piece)
            time.sleep(0.02)
        self.assertEqual(listener.recv(), (201, b""))

        # Two requests in one write: each is answered and forwarded.
        connector.sock.sendall(frame(203, text("C1;L1;127.0.0.1:9002")) + frame(203, text("C1;L1;127.0.0.1:9002")))
        for _ in range(2):
            self.assertEqual(connector.recv(), (205, text("L1;127.0.0.1:9001;10.0.0.2:9001")))
            self.assertEqual(listener.recv(), (204, text("C1;L1;127.0.0.1:9002")))

        # Address tokens pass as they came; a connecting side without listeners sends none.
        connector.send(203, text("C2;L1;bad;1.2.3.4:5:6"))
        self.assertEqual(listener.recv(), (204, text("C2;L1;bad;1.2.3.4:5:6")))
        connector.send(203, text("C3;L1"))
        self.assertEqual(listener.recv(), (204, text("C3;L1")))
        self.assertEqual(connector.recv()[0], 205)
        self.assertEqual(connector.recv()[0], 205)

        log = stub.lines(until="sent cmd=204 peer=%s:%d len=6 text=C3;L1" % listener.sock.getsockname())
        lp = "%s:%d" % listener.sock.getsockname()
        cp = "%s:%d" % connector.sock.getsockname()
        self.assertIn("recv cmd=200 peer=%s len=32 text=L1;127.0.0.1:9001;10.0.0.2:9001" % lp, log)
        self.assertIn("sent cmd=201 peer=%s len=0" % lp, log)
        self.assertIn("recv cmd=203 peer=%s len=21 text=C1;L1;127.0.0.1:9002" % cp, log)
        self.assertIn("sent cmd=205 peer=%s len=32 text=L1;127.0.0.1:9001;10.0.0.2:9001" % cp, log)
        # Received before answered, the answer before the forward.
        i = log.index("recv cmd=203 peer=%s len=21 text=C1;L1;127.0.0.1:9002" % cp)
        self.assertTrue(log[i + 1].startswith("sent cmd=205") and log[i + 2].startswith("sent cmd=204"), log[i:i + 3])

    def test_failures_get_206(self):
        stub = self.start()
        listener, connector = self.peer(stub), self.peer(stub)
        cases = [
            text("C1;NOBODY;127.0.0.1:9002"),  # peer not registered
            text("C1"),                         # no peer id
            b"",                                # no payload at all
        ]
        for payload in cases:
            connector.send(203, payload)
            self.assertEqual(connector.recv(), (206, b""), payload)
        connector.send(200, text(""))  # empty id
        self.assertEqual(connector.recv(), (202, b""))
        # A listener that has gone is no longer found.
        listener.send(200, text("L1;127.0.0.1:9001"))
        self.assertEqual(listener.recv(), (201, b""))
        listener.close()
        stub.lines(until="close peer=")
        connector.send(203, text("C1;L1;127.0.0.1:9002"))
        self.assertEqual(connector.recv(), (206, b""))
        # Unknown commands are logged and not answered.
        connector.send(999, text("x"))
        connector.expect_nothing()
        self.assertIn("ignore cmd=999 peer=%s:%d" % connector.sock.getsockname(), stub.lines(until="ignore"))

    def test_refusals_and_mask_word(self):
        word = 0x01020304
        stub = self.start("--refuse", "202", "--refuse", "206", "--mask-word", hex(word))
        listener, connector = self.peer(stub, word), self.peer(stub, word)
        listener.send(200, text("L1;127.0.0.1:9001"))
        self.assertEqual(listener.recv(), (202, b""))
        connector.send(203, text("C1;L1;127.0.0.1:9002"))
        self.assertEqual(connector.recv(), (206, b""))
        listener.expect_nothing()
        # The payload was unmasked with the word given: the log shows the clear text.
        self.assertIn("recv cmd=203 peer=%s:%d len=21 text=C1;L1;127.0.0.1:9002" % connector.sock.getsockname(),
                      stub.lines(until="sent cmd=206"))

    def test_refuse_206_only_still_registers(self):
        stub = self.start("--refuse", "206")
        listener, connector = self.peer(stub), self.peer(stub)
        listener.send(200, text("L1;127.0.0.1:9001"))
        self.assertEqual(listener.recv(), (201, b""))
        connector.send(203, text("C1;L1;127.0.0.1:9002"))
        self.assertEqual(connector.recv(), (206, b""))
        listener.expect_nothing()

    def test_silent(self):
        stub = self.start("--silent")
        listener, connector = self.peer(stub), self.peer(stub)
        listener.send(200, text("L1;127.0.0.1:9001"))
        connector.send(203, text("C1;L1;127.0.0.1:9002"))
        connector.expect_nothing()
        listener.expect_nothing()
        log = stub.lines(until="recv cmd=203")
        self.assertEqual([l.split()[0] for l in log if not l.startswith(("open", "close"))], ["recv", "recv"])

    def test_binary_payload_and_oversized_frame(self):
        stub = self.start()
        p = self.peer(stub)
        p.send(777, bytes([1, 2, 3, 0, 5]))
        self.assertIn("recv cmd=777 peer=%s:%d len=5 hex=0102030005" % p.sock.getsockname(), stub.lines(until="ignore"))
        # A length the stub will not buffer closes the link instead of waiting for it.
        p.sock.sendall(struct.pack("<II", 200, 0xFFFFFFFF))
        with self.assertRaises(EOFError):
            p.recv()
        self.assertTrue(any(l.startswith("drop peer=") for l in stub.lines(until="drop")))



class ControlTest(StubCase):
    """The control server: a scripted host and client speaking the records byte by byte."""

    ADDRESSES = ["10.0.0.1", "10.0.0.2:3478", "10.0.0.3", "10.0.0.4", "A" * 32]

    def registered(self, stub, sid="SID1", client_id="SID1_ctok_T#123"):
        host, client = self.peer(stub), self.peer(stub)
        host.send(100, sid.encode())
        self.assertEqual(host.recv(), (101, b""))
        client.send(103, client_id.encode())
        self.assertEqual(client.recv()[0], 104)
        return host, client

    def test_tunnel_exchange_end_to_end(self):
        stub = self.start("--address-list", ";".join(self.ADDRESSES))
        host, client = self.peer(stub), self.peer(stub)
        cid = "SID1_ctok_T#123"
        # The address list: five 32-byte fields; one of 32 characters has no NUL.
        address_list = b"".join(field(a, 32) for a in self.ADDRESSES)
        self.assertEqual(address_list[128:], b"A" * 32)

        host.send(100, b"SID1")
        self.assertEqual(host.recv(), (101, b""))
        host.send(118)
        self.assertEqual(host.recv(), (118, b""))
        client.send(103, cid.encode())
        self.assertEqual(client.recv(), (104, address_list))

        # NIC exchange: 119 reaches the host as 121, its 122 reaches the client as 120, unchanged.
        client_nic = nic("SID1", cid, nics=2, types=15, timeout=10000)
        client.send(119, client_nic)
        self.assertEqual(host.recv(), (121, client_nic))
        host_nic = nic("SID1", cid, version="4.1.2", nics=1, types=7, timeout=0)
        host.send(122, host_nic)
        self.assertEqual(client.recv(), (120, host_nic))

        # Connect request -> 706-byte notification, checked at its offsets.
        client.send(106, conn_request("SID1", cid, token="TOKEN-1", relay="127.0.0.1", relay_port=9100))
        cmd, notify = host.recv()
        self.assertEqual((cmd, len(notify)), (106, 706))
        self.assertEqual(notify[0:2], bytes(2))
        self.assertEqual(notify[2:257], field("TOKEN-1", 255))  # the stub's choice for the unread text
        self.assertEqual(notify[257:512], field(cid, 255))
        self.assertEqual(notify[512:672], address_list)
        self.assertEqual(notify[672:704], field("127.0.0.1", 32))
        self.assertEqual(notify[704:706], struct.pack("<H", 9100))

        # A direct-connection registration on the same port, between the control messages.
        direct = self.peer(stub)
        direct.send(200, text(cid + ";127.0.0.1:9001"))
        self.assertEqual(direct.recv(), (201, b""))

        for result in (109, 108):  # a failed attempt, then one that came up
            host.send(result, conn_result(cid))
            self.assertEqual(client.recv(), (result, conn_result(cid)))
        client.send(115, cid.encode())
        self.assertEqual(client.recv(), (116, b""))
        host.send(112, b"SID1")
        self.assertEqual(host.recv(), (113, b""))
        # Deregistered: the host is no longer found.
        client.send(119, client_nic)
        self.assertEqual(client.recv(), (123, b""))
        host.expect_nothing()

        log = stub.lines(until="sent cmd=123")
        hp, cp = ("%s:%d" % p.sock.getsockname() for p in (host, client))
        for line in ("fields cmd=100 peer=%s sid=SID1" % hp,
                     "fields cmd=103 peer=%s client=%s" % (cp, cid),
                     "fields cmd=119 peer=%s sid=SID1 version=4.1.2 client=%s nics=2 types=15 timeout=10000" % (cp, cid),
                     "fields cmd=122 peer=%s sid=SID1 version=4.1.2 client=%s nics=1 types=7 timeout=0" % (hp, cid),
                     "fields cmd=106 peer=%s sid=SID1 client=%s token=TOKEN-1 relay=127.0.0.1:9100" % (cp, cid),
                     "fields cmd=108 peer=%s client=%s" % (hp, cid),
                     "fields cmd=115 peer=%s client=%s" % (cp, cid),
                     "fields cmd=112 peer=%s sid=SID1" % hp):
            self.assertIn(line, log)

    def test_refusals_by_state(self):
        stub = self.start()
        host, client = self.registered(stub, "SID1", "C1")
        other = self.registered(stub, "SID2", "C2")[1]
        stranger = self.peer(stub)
        cases = [  # (sender, command, payload, expected answer)
            (stranger, 100, b"", (102, b"")),                                  # empty SID
            (stranger, 103, b"", (105, b"")),                                  # empty client id
            (client, 119, nic("NOBODY", "C1"), (123, b"")),                    # host not registered
            (client, 119, nic("SID1", "C2"), (123, b"")),                      # another link's id
            (stranger, 119, nic("SID1", "C1"), (123, b"")),                    # not a client
            (client, 106, conn_request("NOBODY", "C1"), (109, conn_result("C1"))),
            (client, 106, conn_request("SID1", "C2"), (109, conn_result("C2"))),
            (client, 115, b"C2", (117, b"")),
            (stranger, 115, b"C1", (117, b"")),
            (host, 112, b"SID2", (114, b"")),                                  # another host's SID
            (stranger, 112, b"SID1", (114, b"")),
            (host, 122, nic("SID1", "NOBODY"), (NO_MATCH, b"")),               # names no client
            (host, 108, conn_result("NOBODY"), (NO_MATCH, b"")),
            (host, 109, conn_result(""), (NO_MATCH, b"")),
        ]
        for sender, cmd, payload, answer in cases:
            sender.send(cmd, payload)
            self.assertEqual(sender.recv(), answer, (cmd, payload[:16]))
        # Host-only commands from a link that is no host, and 118 from a client: logged, unanswered.
        for sender, cmd, payload in ((stranger, 118, b""), (client, 118, b""), (client, 122, nic("SID1", "C1")),
                                     (client, 108, conn_result("C1"))):
            sender.send(cmd, payload)
        for p in (host, client, other, stranger):
            p.expect_nothing()
        log = stub.lines(until="ignore cmd=108")
        self.assertIn("ignore cmd=118 peer=%s:%d not a registered host" % stranger.sock.getsockname(), log)
        self.assertIn("ignore cmd=122 peer=%s:%d not a registered host" % client.sock.getsockname(), log)
        # Nothing above disturbed the registrations.
        client.send(119, nic("SID1", "C1"))
        self.assertEqual(host.recv(), (121, nic("SID1", "C1")))

    def test_short_and_long_records(self):
        stub = self.start("--address-list", "10.0.0.1")
        host, client = self.registered(stub, "SID1", "C1")
        # A 106 cut after the client id: the token and relay read as zeros, the notification is whole.
        short = conn_request("SID1", "C1")[:260]
        client.send(106, short)
        cmd, notify = host.recv()
        self.assertEqual((cmd, len(notify)), (106, 706))
        self.assertEqual(notify[257:512], field("C1", 255))
        self.assertEqual(notify[512:672], field("10.0.0.1", 32) + bytes(128))
        self.assertEqual(notify[2:257] + notify[672:706], bytes(255 + 34))
        # Records are forwarded as they came: a short 119 and a long 122 pass unchanged.
        short_nic = nic("SID1", "C1")[:259]
        client.send(119, short_nic)
        self.assertEqual(host.recv(), (121, short_nic))
        long_nic = nic("SID1", "C1") + b"extra"
        host.send(122, long_nic)
        self.assertEqual(client.recv(), (120, long_nic))
        # An id that fills its field without a NUL is read as the whole field.
        long_id = "L" * 257
        client.send(103, long_id.encode())
        self.assertEqual(client.recv()[0], 104)
        host.send(122, nic("SID1", long_id))
        self.assertEqual(client.recv(), (120, nic("SID1", long_id)))
        # An id with a space routes as it is; the log shows it as one word.
        client.send(103, b"C 1")
        self.assertEqual(client.recv()[0], 104)
        host.send(122, nic("SID1", "C 1"))
        self.assertEqual(client.recv(), (120, nic("SID1", "C 1")))
        self.assertIn("fields cmd=103 peer=%s:%d client=C?1" % client.sock.getsockname(), stub.lines(until="sent cmd=120"))

    def test_registrations_follow_links(self):
        stub = self.start()
        old_host, client = self.registered(stub, "SID1", "C1")
        # A second 100 for the same SID moves it to the newer link.
        new_host = self.peer(stub)
        new_host.send(100, b"SID1")
        self.assertEqual(new_host.recv(), (101, b""))
        client.send(119, nic("SID1", "C1"))
        self.assertEqual(new_host.recv()[0], 121)
        old_host.expect_nothing()
        old_host.send(112, b"SID1")
        self.assertEqual(old_host.recv(), (114, b""))
        # A closed client link is forgotten: the host's answer for it finds nobody.
        client_peer = "%s:%d" % client.sock.getsockname()
        client.close()
        stub.lines(until="close peer=" + client_peer)
        new_host.send(122, nic("SID1", "C1"))
        self.assertEqual(new_host.recv(), (NO_MATCH, b""))
        # A closed host link is forgotten too.
        client2 = self.peer(stub)
        client2.send(103, b"C2")
        self.assertEqual(client2.recv()[0], 104)
        host_peer = "%s:%d" % new_host.sock.getsockname()
        new_host.close()
        stub.lines(until="close peer=" + host_peer)
        client2.send(119, nic("SID1", "C2"))
        self.assertEqual(client2.recv(), (123, b""))

    def test_refuse_options(self):
        stub = self.start("--refuse", "102", "--refuse", "105")
        p = self.peer(stub)
        for cmd, payload, answer in ((100, b"SID1", 102), (103, b"C1", 105), (200, text("C1;127.0.0.1:9001"), 201)):
            p.send(cmd, payload)
            self.assertEqual(p.recv(), (answer, b""))

        stub = self.start(*sum((["--refuse", c] for c in ("109", "114", "117", "123")), []))
        host, client = self.registered(stub, "SID1", "C1")
        client.send(119, nic("SID1", "C1"))
        self.assertEqual(host.recv(), (121, nic("SID1", "C1")))
        host.send(122, nic("SID1", "C1"))
        self.assertEqual(client.recv(), (123, b""))       # the host answered, the client is refused
        client.send(106, conn_request("SID1", "C1"))
        self.assertEqual(client.recv(), (109, conn_result("C1")))
        host.expect_nothing()                              # no notification
        client.send(115, b"C1")
        self.assertEqual(client.recv(), (117, b""))
        host.send(118)
        self.assertEqual(host.recv(), (118, b""))
        host.send(112, b"SID1")
        self.assertEqual(host.recv(), (114, b""))

    def test_silent_on_and_drop_on(self):
        stub = self.start("--silent-on", "118", "--silent-on", "122", "--drop-on", "115")
        host, client = self.registered(stub, "SID1", "C1")
        host.send(118)
        host.expect_nothing()
        client.send(119, nic("SID1", "C1"))
        self.assertEqual(host.recv()[0], 121)
        host.send(122, nic("SID1", "C1"))
        client.expect_nothing()
        # Other commands go on as usual; 115 closes the client's link without an answer.
        client.send(106, conn_request("SID1", "C1"))
        self.assertEqual(host.recv()[0], 106)
        client.send(115, b"C1")
        with self.assertRaises(EOFError):
            client.recv()
        log = stub.lines(until="close peer=%s:%d" % client.sock.getsockname())
        cp, hp = ("%s:%d" % p.sock.getsockname() for p in (client, host))
        self.assertIn("drop peer=%s on cmd=115" % cp, log)
        # Silenced commands are still logged with their fields.
        self.assertIn("fields cmd=122 peer=%s sid=SID1 version=4.1.2 client=C1 nics=1 types=15 timeout=0" % hp, log)
        self.assertIn("recv cmd=118 peer=%s len=0" % hp, log)
        self.assertFalse(any(l.startswith("sent cmd=118") or l.startswith("sent cmd=120") for l in log), log)
        # The dropped client's registration went with its link.
        host.send(108, conn_result("C1"))
        self.assertEqual(host.recv(), (NO_MATCH, b""))

    def test_bad_command_lines(self):
        for args in (["--address-list", "a;b;c;d;e;f"], ["--address-list", "B" * 33],
                     ["--refuse", "101"], ["--drop-on", "x"]):
            run = subprocess.run([sys.executable, STUB, *args], capture_output=True, text=True, timeout=10)
            self.assertEqual(run.returncode, 2, args)
            self.assertIn("error", run.stderr)

# --- rendezvous server ---------------------------------------------------------------------------

RDV_NAME = "rdv.test"
CONNECTION = "/api/device/connection"
SET_INFO = "/api/device/set/deviceinfo"
GET_INFO = "/api/device/get/deviceinfo"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=30)


def make_ca(directory, name):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", name + ".key", "-out", name + ".crt", "-subj", "/CN=" + name, "-days", "2",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            cwd=directory)
    return os.path.join(directory, name + ".crt")


def make_server_cert(directory, ca, dns_name):
    with open(os.path.join(directory, "server.ext"), "w") as f:
        f.write("subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n" % dns_name)
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + dns_name, cwd=directory)
    openssl("x509", "-req", "-in", "server.csr", "-CA", ca + ".crt", "-CAkey", ca + ".key", "-CAcreateserial",
            "-out", "server.crt", "-days", "2", "-extfile", "server.ext", cwd=directory)
    return os.path.join(directory, "server.crt"), os.path.join(directory, "server.key")


def request_bytes(path, body, content_type="application/json", method="POST", length=True, port=443):
    head = "%s %s HTTP/1.1\r\nHost: %s:%d\r\n" % (method, path, RDV_NAME, port)
    if content_type is not None:
        head += "Content-Type: %s\r\n" % content_type
    if length:
        head += "Content-Length: %d\r\n" % len(body)
    return head.encode() + b"\r\n" + body


def https_exchange(port, raw, cafile, name=RDV_NAME):
    """Sends raw request bytes over TLS (CA and name checked) and reads the answer to the end:
    (status, headers with lower-case names, body)."""
    context = ssl.create_default_context(cafile=cafile)
    with socket.create_connection(("127.0.0.1", port), timeout=5) as sock:
        with context.wrap_socket(sock, server_hostname=name) as tls:
            tls.sendall(raw)
            data = b""
            while True:
                chunk = tls.recv(65536)
                if not chunk:
                    break
                data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("ascii").split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:])}
    assert int(headers["content-length"]) == len(body), (headers, body)
    return int(lines[0].split()[1]), headers, body


class RendezvousTest(StubCase):
    """The rendezvous HTTPS server against a test CA: answers per path, the client-role rule driven by
    a host registering with the control server, refusals, TLS and the log."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="rdv-")
        cls.ca = make_ca(cls.dir, "ca")
        cls.other_ca = make_ca(cls.dir, "otherca")
        cls.cert, cls.key = make_server_cert(cls.dir, os.path.join(cls.dir, "ca"), RDV_NAME)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def start_rdv(self, *args):
        return self.start("--rendezvous", "127.0.0.1:0", "--rendezvous-cert", self.cert,
                          "--rendezvous-key", self.key, *args)

    def post(self, stub, path, body, **kw):
        raw = body if isinstance(body, bytes) else json.dumps(body, separators=(",", ":")).encode()
        return https_exchange(stub.rendezvous_port, request_bytes(path, raw, **kw), self.ca)

    def ask(self, stub, path, body):
        """The JSON answer of a request that must succeed at the HTTP level."""
        status, headers, data = self.post(stub, path, body)
        self.assertEqual((status, headers.get("content-type")), (200, "application/json"), data)
        return json.loads(data)

    @staticmethod
    def wait_lines(stub, prefix, count, timeout=3.0):
        """The log's lines that start with prefix, once there are count of them (or the time is up)."""
        deadline = time.monotonic() + timeout
        while True:
            lines = [l for l in stub.lines() if l.startswith(prefix)]
            if len(lines) >= count or time.monotonic() > deadline:
                return lines
            time.sleep(0.02)

    @staticmethod
    def connection(role, sid):
        return {"role": role, "id": sid, "to": ""}

    def test_connection_answers(self):
        stub = self.start_rdv("--rendezvous-errno", "SIDE=1004", "--rendezvous-errno", "SIDL=abc",
                              "--rendezvous-errno", "SIDL=1006", "--rendezvous-errno", "A=B=",
                              "--rendezvous-errno", "SIDZ=0")
        servers = {"woxip": "127.0.0.1", "relayip": "127.0.0.1"}
        cases = [  # (request body, answer)
            (self.connection("host", "SID1"), dict(servers, errno="0")),
            (self.connection("client", "SID1"), dict(servers, errno="1005")),    # no host registered
            (self.connection("host", "SIDE"), dict(servers, errno="1004")),
            (self.connection("client", "SIDE"), dict(servers, errno="1004")),
            (self.connection("host", "SIDL"), dict(servers, errno="1006")),      # the last option holds
            (self.connection("host", "A=B"), dict(servers, errno="")),           # SID holding "=", empty errno
            (self.connection("client", "SIDZ"), dict(servers, errno="0")),       # the option beats the rule
            (self.connection("viewer", "SID1"), dict(servers, errno="1002")),
            (self.connection("host", ""), dict(servers, errno="1003")),
            ({"role": "host", "id": "SID1"}, {"errno": "1001"}),                 # no "to"
            ({"role": "host", "id": 5, "to": ""}, {"errno": "1001"}),            # not a string
            (b"not json", {"errno": "1001"}),
            (b'["role","host"]', {"errno": "1001"}),
            (b'{"role":"host","id":"SID1","to":""}\0', {"errno": "1001"}),     # NUL sent with the body
            (b"", {"errno": "1001"}),
        ]
        for body, answer in cases:
            self.assertEqual(self.ask(stub, CONNECTION, body), answer, body)
        # Answers are compact JSON with the keys in the kit's order; request keys in any order are read.
        status, _, data = self.post(stub, CONNECTION, b'{"to":"","id":"SID1","role":"host"}')
        self.assertEqual(data, b'{"woxip":"127.0.0.1","relayip":"127.0.0.1","errno":"0"}')

    def test_client_rule_follows_host_registration(self):
        stub = self.start_rdv("--rendezvous-errno", "SIDE=1004")
        client_errno = lambda sid: self.ask(stub, CONNECTION, self.connection("client", sid))["errno"]
        self.assertEqual(client_errno("SID1"), "1005")
        host = self.peer(stub)
        host.send(100, b"SID1")
        self.assertEqual(host.recv(), (101, b""))
        self.assertEqual([client_errno("SID1"), client_errno("SID2")], ["0", "1005"])
        host.send(112, b"SID1")  # deregistered
        self.assertEqual(host.recv(), (113, b""))
        self.assertEqual(client_errno("SID1"), "1005")
        for sid in (b"SID1", b"SIDE"):
            host.send(100, sid)
            self.assertEqual(host.recv(), (101, b""))
        self.assertEqual([client_errno("SID1"), client_errno("SIDE")], ["0", "1004"])
        # A refused registration does not count.
        refused = self.start_rdv("--refuse", "102")
        p = self.peer(refused)
        p.send(100, b"SID1")
        self.assertEqual(p.recv(), (102, b""))
        self.assertEqual(self.ask(refused, CONNECTION, self.connection("client", "SID1"))["errno"], "1005")
        # The host's link closing ends its registration.
        host_peer = "%s:%d" % host.sock.getsockname()
        host.close()
        stub.lines(until="close peer=" + host_peer)
        self.assertEqual(client_errno("SID1"), "1005")
        self.assertEqual(self.ask(stub, CONNECTION, self.connection("host", "SID1"))["errno"], "0")

    def test_device_info(self):
        stub = self.start_rdv("--rendezvous-errno", "SIDE=1004")

        def info(sid, version="4.1.2", **changes):
            body = {"id": sid, "token": "", "DeviceType": "gateway", "DeviceName": "Hall", "SerialNum": "S-1",
                    "HardwareVersion": "1.0", "SoftwareVersion": "2.3", "VelmorVersion": version}
            body.update(changes)
            return {k: v for k, v in body.items() if v is not None}

        get = lambda sid: self.ask(stub, GET_INFO, {"id": sid, "token": ""})
        self.assertEqual(get("SID1"), {"errno": "1005"})                      # never set
        self.assertEqual(self.ask(stub, SET_INFO, info("SID1")), {"errno": "0"})
        self.assertEqual(get("SID1"), {"VelmorVersion": "4.1.2"})
        self.assertEqual(self.ask(stub, SET_INFO, info("SID1", "4.1.3")), {"errno": "0"})
        cases = [  # (request body, answer); none of them changes SID1's version
            (info("SID1", "9", SerialNum=None), {"errno": "1001"}),
            (info("SID1", "9", token=None), {"errno": "1001"}),
            (info("SID1", "9", DeviceName=7), {"errno": "1001"}),
            (b"{", {"errno": "1001"}),
            (info("", "9"), {"errno": "1003"}),
            (info("SIDE", "9"), {"errno": "1004"}),
        ]
        for body, answer in cases:
            self.assertEqual(self.ask(stub, SET_INFO, body), answer, body)
        self.assertEqual(get("SID1"), {"VelmorVersion": "4.1.3"})
        self.assertEqual(get("SIDE"), {"errno": "1004"})
        self.assertEqual(self.ask(stub, GET_INFO, {"id": "SID1"}), {"errno": "1001"})   # no "token"

    def test_http_refusals(self):
        stub = self.start_rdv()
        body = json.dumps(self.connection("host", "SID1")).encode()
        cases = [  # (raw request, status)
            (request_bytes("/api/device/nothing", body), 404),
            (request_bytes("/api/device/connection/", body), 404),
            (request_bytes(CONNECTION, b"", method="GET"), 405),
            (request_bytes(CONNECTION, body, content_type="application/x-www-form-urlencoded"), 415),
            (request_bytes(CONNECTION, body, content_type=None), 415),
            (request_bytes(CONNECTION, body, length=False), 411),
            (request_bytes(CONNECTION, b"", length=False).replace(b"\r\n\r\n", b"\r\nContent-Length: 70000\r\n\r\n"),
             413),
            (request_bytes(CONNECTION, b"", length=False).replace(b"\r\n\r\n", b"\r\nContent-Length: -1\r\n\r\n"),
             400),
        ]
        for raw, status in cases:
            self.assertEqual(https_exchange(stub.rendezvous_port, raw, self.ca)[0::2], (status, b""), raw)
        # A media type with parameters is still JSON.
        status, _, data = https_exchange(stub.rendezvous_port, request_bytes(
            CONNECTION, body, content_type="application/json; charset=utf-8"), self.ca)
        self.assertEqual((status, json.loads(data)["errno"]), (200, "0"))
        # Every request was logged with its answer, the unread body of the refused ones as len=0.
        log = stub.lines()
        self.assertEqual([sum(l.startswith(w) for l in log) for w in ("rdv recv ", "rdv sent ")],
                         [len(cases) + 1] * 2, log)
        self.assertTrue(any(re.search(r"method=POST path=/api/device/nothing .* len=%d text=" % len(body), l)
                            for l in log), log)
        self.assertTrue(any(re.search(r"method=POST .* len=0$", l) for l in log), log)

    def test_tls_curl_and_log(self):
        stub = self.start_rdv("--listen", "127.0.0.2:0", "--rendezvous-relayip", "10.0.0.9")
        port = stub.rendezvous_port
        # A connection that never speaks does not hold up the others.
        silent = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.addCleanup(silent.close)
        body = '{"role":"host","id":"SID1","to":""}'
        run = subprocess.run(["curl", "-sS", "--max-time", "10", "--cacert", self.ca,
                              "--resolve", "%s:%d:127.0.0.1" % (RDV_NAME, port),
                              "-H", "Content-Type: application/json", "--data-binary", body,
                              "https://%s:%d%s" % (RDV_NAME, port, CONNECTION)],
                             capture_output=True, text=True, timeout=20)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        # woxip follows --listen; relayip is the option's.
        self.assertEqual(run.stdout, '{"woxip":"127.0.0.2","relayip":"10.0.0.9","errno":"0"}')
        log = stub.lines(until="rdv sent")
        recv = [l for l in log if l.startswith("rdv recv")]
        self.assertEqual(len(recv), 1, log)
        self.assertRegex(recv[0], r"^rdv recv peer=127\.0\.0\.1:\d+ method=POST path=%s host=%s:%d "
                                  r"type=application/json len=%d text=%s$" % (
                                      CONNECTION, RDV_NAME, port, len(body), re.escape(body)))
        peer = recv[0].split()[2]
        self.assertIn("rdv sent %s status=200 len=%d text=%s" % (peer, len(run.stdout), run.stdout), log)

        # Bodies that are not one printable line are logged as hex, on one line.
        for raw in ('{"role":"host",\n"id":"SID1","to":""}'.encode(), '{"id":"\u00e9"}'.encode()):
            self.assertEqual(self.post(stub, CONNECTION, raw)[0], 200)
            self.assertIn("len=%d hex=%s" % (len(raw), raw.hex()), "\n".join(stub.lines(until="rdv recv", timeout=0)))
        self.assertEqual(self.post(stub, CONNECTION, b"", content_type=None)[0], 415)
        self.assertTrue(any(re.search(r"host=rdv\.test:443 type=- len=0$", l) for l in stub.lines()))

        # An unknown CA and another name are refused by the client; the stub logs the failed handshake.
        with self.assertRaises(ssl.SSLCertVerificationError):
            https_exchange(port, request_bytes(CONNECTION, body.encode()), self.other_ca)
        with self.assertRaises(ssl.SSLCertVerificationError):
            https_exchange(port, request_bytes(CONNECTION, body.encode()), self.ca, name="other.test")
        # Plain HTTP on the TLS port is a failed handshake too, and the server still answers after it.
        with socket.create_connection(("127.0.0.1", port), timeout=5) as plain:
            plain.sendall(request_bytes(CONNECTION, body.encode()))
            try:
                plain.recv(100)
            except ConnectionResetError:
                pass
        self.assertEqual(self.ask(stub, CONNECTION, json.loads(body))["errno"], "0")
        fails = self.wait_lines(stub, "rdv fail ", 3)
        self.assertTrue(all(re.match(r"rdv fail peer=127\.0\.0\.1:\d+ tls \S", l) for l in fails), fails)
        self.assertTrue(any("UNKNOWN_CA" in l for l in fails), fails)

    def test_relayip_left_out(self):
        stub = self.start_rdv("--rendezvous-relayip", "")
        self.assertEqual(self.ask(stub, CONNECTION, self.connection("host", "SID1")),
                         {"woxip": "127.0.0.1", "errno": "0"})

    def test_bad_command_lines(self):
        for args in (["--rendezvous", "127.0.0.1:0"],
                     ["--rendezvous", "127.0.0.1:0", "--rendezvous-cert", self.cert],
                     ["--rendezvous", "localhost:1"],
                     ["--rendezvous-errno", "SID1"], ["--rendezvous-errno", "=1004"]):
            run = subprocess.run([sys.executable, STUB, *args], capture_output=True, text=True, timeout=10)
            self.assertEqual(run.returncode, 2, args)
            self.assertIn("error", run.stderr)
        # A key that does not belong to the certificate: status 1 before any listening line.
        run = subprocess.run([sys.executable, STUB, "--rendezvous", "127.0.0.1:0", "--rendezvous-cert", self.cert,
                              "--rendezvous-key", os.path.join(self.dir, "ca.key")],
                             capture_output=True, text=True, timeout=10)
        self.assertEqual((run.returncode, run.stdout), (1, ""))
        self.assertIn("rendezvous server", run.stderr)


# --- pairing server ------------------------------------------------------------------------------

PAIR_NAME = "pair.test"
CTK = "Q" * 86 + "=="
PAIR_KEY = "K3y-p41r"
PASSWORD = "aB3dE6gH"
PAIR_BODY = {"velmor_sid": "SID1", "velmor_pairing_key": PAIR_KEY, "mac_address": "02:00:5e:10:00:01",
             "password": PASSWORD}
TOKEN_ANSWER = b'{"messages":{"velmor_device_token":"stub-device-token"}}'


def pair_request(segment="user%40mail.test", body=PAIR_BODY, ctk=CTK, content_type="application/json",
                 method="POST", path=None, length=True):
    raw = body if isinstance(body, bytes) else json.dumps(body, separators=(",", ":")).encode()
    head = "%s %s HTTP/1.1\r\nHost: %s\r\n" % (method, path or "/v1.1/users/%s/devices" % segment, PAIR_NAME)
    if content_type is not None:
        head += "Content-Type: %s\r\n" % content_type
    if ctk is not None:
        head += "Velmor-CTK: %s\r\n" % ctk
    if length:
        head += "Content-Length: %d\r\n" % len(raw)
    return head.encode("latin-1") + b"\r\n" + raw


class PairingTest(StubCase):
    """The pairing HTTPS server: a pairing as libcurl and Python's client send it, each refusal, the
    answer options, and no secret in the log."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="pair-")
        cls.ca = make_ca(cls.dir, "ca")
        cls.other_ca = make_ca(cls.dir, "otherca")
        cls.cert, cls.key = make_server_cert(cls.dir, os.path.join(cls.dir, "ca"), PAIR_NAME)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def start_pair(self, *args):
        return self.start("--pairing", "127.0.0.1:0", "--pairing-tls-cert", self.cert,
                          "--pairing-tls-key", self.key, *args)

    def pair(self, stub, raw=None, **kw):
        return https_exchange(stub.pairing_port, raw or pair_request(**kw), self.ca, name=PAIR_NAME)

    def req_lines(self, stub, count):
        return RendezvousTest.wait_lines(stub, "pair req ", count)

    def assert_no_secret(self, stub):
        log = "\n".join(stub.lines())
        for secret in (PAIR_KEY, PASSWORD, CTK, "stub-device-token"):
            self.assertNotIn(secret, log)

    def test_pairing_and_log(self):
        stub = self.start_pair("--pairing-ctk", CTK)
        # libcurl, the kit's client, with the account "a/b c@x" as one segment.
        run = subprocess.run(["curl", "-sS", "--max-time", "10", "--cacert", self.ca,
                              "--resolve", "%s:%d:127.0.0.1" % (PAIR_NAME, stub.pairing_port),
                              "-H", "Content-Type: application/json", "-H", "Velmor-CTK: " + CTK,
                              "--data-binary", json.dumps(PAIR_BODY, separators=(",", ":")), "-w", " %{http_code}",
                              "https://%s:%d/v1.1/users/a%%2Fb%%20c@x/devices" % (PAIR_NAME, stub.pairing_port)],
                             capture_output=True, text=True, timeout=20)
        self.assertEqual((run.returncode, run.stderr, run.stdout), (0, "", TOKEN_ANSWER.decode() + " 200"))
        # Members left out, others added and the order changed are taken; the log gives the order.
        status, headers, data = self.pair(stub, segment="%C3%A9t%C3%A9", body={
            "velmor_pairing_key": "", "extra": 1, "velmor_sid": "SID 2"})
        self.assertEqual((status, headers["content-type"], data), (200, "application/json", TOKEN_ANSWER))
        first, second = self.req_lines(stub, 2)
        self.assertRegex(first, r"^pair req peer=127\.0\.0\.1:\d+ status=200 method=POST "
                                r"path=/v1\.1/users/a%2Fb%20c@x/devices host=pair\.test:\d+ type=application/json "
                                r"ctk_len=88 len=\d+ account=a/b%20c@x members=velmor_sid,velmor_pairing_key,"
                                r"mac_address,password velmor_sid=SID1 key_len=8 mac_address=02:00:5e:10:00:01 "
                                r"password_len=8 answer=token$")
        self.assertRegex(second, r" account=%C3%A9t%C3%A9 members=velmor_pairing_key,extra,velmor_sid "
                                 r"velmor_sid=SID%202 key_len=0 answer=token$")
        self.assert_no_secret(stub)

    def test_refusals(self):
        stub = self.start_pair("--pairing-ctk", CTK, "--pairing-expect", "password=" + PASSWORD,
                               "--pairing-expect", "velmor_sid=SID1")
        without = lambda name: {k: v for k, v in PAIR_BODY.items() if k != name}
        cases = [  # (request, status, reason)
            (pair_request(method="GET", body=b""), 405, "method"),
            (pair_request(length=False), 411, "length"),
            (pair_request(body=b"", length=False).replace(b"\r\n\r\n", b"\r\nContent-Length: 65537\r\n\r\n"),
             413, "length"),
            (pair_request(segment="a/b"), 404, "path"),
            (pair_request(segment=""), 404, "path"),
            (pair_request(path="/v1.1/users/a/devices?x=1"), 404, "path"),
            (pair_request(path="/v1/users/a/devices"), 404, "path"),
            (pair_request(segment="a%2"), 400, "account"),
            (pair_request(segment='a"b'), 400, "account"),
            (pair_request(segment="\u00e9"), 400, "account"),            # a raw byte 0xE9
            (pair_request(content_type="text/plain"), 415, "type"),
            (pair_request(content_type=None), 415, "type"),
            (pair_request(ctk=None), 401, "ctk"),
            (pair_request(ctk=""), 401, "ctk"),
            (pair_request(ctk=CTK[:-1]), 403, "ctk"),
            (pair_request(body=b"not json"), 400, "body"),
            (pair_request(body=b'[["velmor_sid","SID1"]]'), 400, "body"),
            (pair_request(body=b'{"velmor_sid":"\xff"}'), 400, "body"),
            (pair_request(body=without("velmor_pairing_key")), 400, "member:velmor_pairing_key"),
            (pair_request(body=dict(PAIR_BODY, velmor_sid=1)), 400, "member:velmor_sid"),
            (pair_request(body=dict(PAIR_BODY, mac_address=None)), 400, "member:mac_address"),
            (pair_request(body=dict(PAIR_BODY, password=["x"])), 400, "member:password"),
            (pair_request(body=dict(PAIR_BODY, password="aB3dE6gX")), 403, "expect:password"),
            (pair_request(body=without("password")), 403, "expect:password"),
            (pair_request(body=dict(PAIR_BODY, velmor_sid="SID2")), 403, "expect:velmor_sid"),
        ]
        for raw, status, _ in cases:
            self.assertEqual(self.pair(stub, raw)[0::2], (status, b""), raw[:200])
        self.assertEqual(self.pair(stub)[0::2], (200, TOKEN_ANSWER))
        lines = self.req_lines(stub, len(cases) + 1)
        self.assertEqual(len(lines), len(cases) + 1)
        for line, (raw, status, reason) in zip(lines, cases):
            self.assertTrue(line.endswith(" answer=- reason=" + reason) and " status=%d " % status in line,
                            (line, raw[:200]))
        self.assert_no_secret(stub)

    def test_answer_options(self):
        cases = [  # (options, status, body, answer)
            (["--pairing-status", "500"], 500, TOKEN_ANSWER, "token"),   # an error still carries the token
            (["--pairing-no-token", "--pairing-status", "201"], 201, b'{"messages":{}}', "none"),
            (["--pairing-body", '{"velmor_device_token":"t"}'], 200, b'{"velmor_device_token":"t"}', "body"),
            (["--pairing-body", ""], 200, b"", "body"),
            (["--pairing-token", "tok\tcut\nrest"], 200, b'{"messages":{"velmor_device_token":"tok\\tcut\\nrest"}}',
             "token"),
        ]
        for options, status, body, answer in cases:
            stub = self.start_pair(*options)
            self.assertEqual(self.pair(stub)[0::2], (status, body), options)
            self.assertTrue(self.req_lines(stub, 1)[0].endswith(" answer=" + answer), options)

    def test_tls_and_command_line(self):
        # Without a pair of its own the pairing server presents the rendezvous certificate.
        rdv_dir = tempfile.mkdtemp(prefix="pair-rdv-")
        self.addCleanup(shutil.rmtree, rdv_dir)
        rdv_cert, rdv_key = make_server_cert(rdv_dir, os.path.join(self.dir, "ca"), RDV_NAME)
        stub = self.start("--rendezvous", "127.0.0.1:0", "--rendezvous-cert", rdv_cert, "--rendezvous-key", rdv_key,
                          "--pairing", "127.0.0.1:0")
        self.assertEqual(https_exchange(stub.pairing_port, pair_request(), self.ca, name=RDV_NAME)[0], 200)
        for ca, name in ((self.other_ca, RDV_NAME), (self.ca, PAIR_NAME)):
            with self.assertRaises(ssl.SSLCertVerificationError):
                https_exchange(stub.pairing_port, pair_request(), ca, name=name)
        fails = RendezvousTest.wait_lines(stub, "pair fail ", 2)
        self.assertEqual(len(fails), 2, fails)
        self.assertTrue(all(re.match(r"pair fail peer=127\.0\.0\.1:\d+ tls \S", l) for l in fails), fails)
        # A short body ends the connection unanswered.
        with socket.create_connection(("127.0.0.1", stub.pairing_port), timeout=5) as sock:
            with ssl.create_default_context(cafile=self.ca).wrap_socket(sock, server_hostname=RDV_NAME) as tls:
                tls.sendall(pair_request()[:-3])
                local = tls.getsockname()
        length = len(json.dumps(PAIR_BODY, separators=(",", ":")))
        self.assertEqual(RendezvousTest.wait_lines(stub, "pair fail ", 3)[2:],
                         ["pair fail peer=%s:%d body cut at %d of %d bytes" % (*local, length - 3, length)])

        for args in (["--pairing", "127.0.0.1:0"],
                     ["--pairing", "127.0.0.1:0", "--pairing-tls-cert", self.cert],
                     ["--pairing-status", "99"], ["--pairing-status", "600"], ["--pairing-expect", "=x"],
                     ["--pairing-no-token", "--pairing-body", "x"]):
            run = subprocess.run([sys.executable, STUB, *args], capture_output=True, text=True, timeout=10)
            self.assertEqual(run.returncode, 2, args)
            self.assertIn("error", run.stderr)
        run = subprocess.run([sys.executable, STUB, "--pairing", "127.0.0.1:0", "--pairing-tls-cert", self.cert,
                              "--pairing-tls-key", os.path.join(self.dir, "ca.key")],
                             capture_output=True, text=True, timeout=10)
        self.assertEqual((run.returncode, run.stdout), (1, ""))
        self.assertIn("pairing server", run.stderr)


# --- UDP servers ---------------------------------------------------------------------------------

UDP_SERVERS = ["127.0.38.%d" % i for i in range(1, 6)]  # A1..A5; the UDP servers use A3, A4 and A5
A3, A4, A5 = UDP_SERVERS[2:]


def detect_record(cmd, name, local_ip, local_port, nat_type=-1, behind=-1, public_ip="", public_port=-1,
                  server1=A4, server2=A5):
    """The 420-byte detection record, field by field."""
    return (struct.pack("<i", cmd) + field(name, 255) + field(local_ip, 33)
            + struct.pack("<iiii", local_port, nat_type, behind, -1) + field(public_ip, 32)
            + struct.pack("<ii", public_port, 10240) + field(server1, 32) + field(server2, 32)
            + struct.pack("<ii", 10241, 10242))


def shunt_record(cmd, own_id, peer_id="", ip="", word=0, count=0, types="", addrs=""):
    """The 848-byte ShuntInfo, field by field."""
    return (struct.pack("<i", cmd) + field(own_id, 255) + field(peer_id, 255) + field(ip, 32) + bytes(2)
            + struct.pack("<IIi", word, 0, count) + field(types, 32) + field(addrs, 256))


class UdpPeer:
    """A UDP socket on its own loopback address, reading whole datagrams with their source."""

    def __init__(self, ip):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((ip, 0))
        self.sock.settimeout(3)
        self.addr = self.sock.getsockname()
        self.name = "%s:%d" % self.addr

    def send(self, data, ip, port):
        self.sock.sendto(data, (ip, port))

    def recv(self):
        data, source = self.sock.recvfrom(4096)
        return data, source

    def expect_nothing(self, seconds=0.3):
        self.sock.settimeout(seconds)
        try:
            data = self.sock.recv(4096)
        except socket.timeout:
            return
        finally:
            self.sock.settimeout(3)
        raise AssertionError("unexpected datagram: %r" % data[:16])

    def close(self):
        self.sock.close()


class UdpCase(StubCase):
    def start_udp(self, *args):
        return self.start("--servers", ",".join(UDP_SERVERS), *args)

    def udp_peer(self, ip):
        p = UdpPeer(ip)
        self.addCleanup(p.close)
        return p


class UdpDetectTest(UdpCase):
    """NAT detection: server 1 answers on A4:10240, probes reach A4 and A5 on 10241 and 10242."""

    def answer(self, peer, record):
        peer.send(record, A4, 10240)
        data, source = peer.recv()
        self.assertEqual(source, (A4, 10240))
        self.assertEqual(len(data), 420)
        return data

    def test_not_behind_answered_at_once(self):
        stub = self.start_udp()
        p = self.udp_peer("127.0.38.11")
        ip, port = p.addr
        request = detect_record(1, "ID_00", ip, port)
        for _ in range(3):  # every copy is answered
            p.send(request, A4, 10240)
        for _ in range(3):
            data, _ = p.recv()
            self.assertEqual(data, detect_record(1, "ID_00", ip, port, nat_type=0, behind=0,
                                                 public_ip=ip, public_port=port))
        log = stub.lines(until="sent udp=")
        self.assertIn("recv udp=%s:10240 peer=%s len=420 cmd=1 name=ID_00 local=%s type=-1 behind=-1 public=:-1"
                      " server1=%s:10240 server2=%s probes=10241,10242" % (A4, p.name, p.name, A4, A5), log)
        self.assertIn("sent udp=%s:10240 peer=%s len=420 cmd=1 name=ID_00 local=%s type=0 behind=0 public=%s"
                      " server1=%s:10240 server2=%s probes=10241,10242" % (A4, p.name, p.name, p.name, A4, A5), log)

    def test_behind_type_decided_by_probes(self):
        stub = self.start_udp()
        p = self.udp_peer("127.0.38.11")
        public = dict(public_ip=p.addr[0], public_port=p.addr[1], behind=1)
        # The record names a private local address, so the source the server sees differs.
        request = detect_record(1, "ID_00", "192.168.1.20", 4000)
        self.assertEqual(self.answer(p, request),
                         detect_record(1, "ID_00", "192.168.1.20", 4000, nat_type=-1, **public))
        # A query before any probe still gets -1; the answer carries the command it came with.
        query = detect_record(0, "ID_00", "192.168.1.20", 4000, **public)
        self.assertEqual(self.answer(p, query), detect_record(0, "ID_00", "192.168.1.20", 4000, nat_type=-1, **public))
        # Probes of another record do not count for this one; probes are never answered.
        other = self.udp_peer("127.0.38.12")
        other.send(detect_record(1, "ID_10", "192.168.1.20", 4000), A4, 10241)
        other.send(detect_record(1, "ID_00", "192.168.1.21", 4000), A5, 10242)
        stub.lines(until="recv udp=%s:10242" % A5)
        self.assertEqual(int.from_bytes(self.answer(p, query)[296:300], "little", signed=True), -1)
        # Probes from the same socket to all four destinations: one mapping, type 1.
        for ip, port in ((A4, 10241), (A4, 10242), (A5, 10241), (A5, 10242)):
            p.send(request, ip, port)
        stub.lines(until="recv udp=%s:10242 peer=%s" % (A5, p.name))
        self.assertEqual(self.answer(p, query), detect_record(0, "ID_00", "192.168.1.20", 4000, nat_type=1, **public))
        other.expect_nothing()
        # A probe from another port (the NAT mapped it elsewhere): type 2.
        moved = self.udp_peer("127.0.38.11")
        moved.send(request, A5, 10241)
        stub.lines(until="recv udp=%s:10241 peer=%s" % (A5, moved.name))
        self.assertEqual(self.answer(p, query), detect_record(0, "ID_00", "192.168.1.20", 4000, nat_type=2, **public))
        moved.expect_nothing()
        # The answer's fields beyond the ones the server fills come back as they were sent.
        odd = detect_record(1, "ID_20", "10.1.1.1", 70000, server1="1.2.3.4", server2="5.6.7.8")
        self.assertEqual(self.answer(p, odd), detect_record(1, "ID_20", "10.1.1.1", 70000, server1="1.2.3.4",
                                                            server2="5.6.7.8", nat_type=-1, **public))

    def test_wrong_sizes_and_commands(self):
        stub = self.start_udp()
        p = self.udp_peer("127.0.38.11")
        request = detect_record(1, "ID_00", *p.addr)
        for data in (request[:419], request + b"\0", detect_record(7, "ID_00", *p.addr)):
            p.send(data, A4, 10240)
        p.expect_nothing()
        log = stub.lines(until="ignore udp=")
        self.assertIn("drop udp=%s:10240 peer=%s len=419 not a 420-byte record" % (A4, p.name), log)
        self.assertIn("drop udp=%s:10240 peer=%s len=421 not a 420-byte record" % (A4, p.name), log)
        self.assertIn("ignore udp=%s:10240 peer=%s cmd=7 not a request or query" % (A4, p.name), log)
        # The server still answers afterwards.
        self.assertEqual(self.answer(p, request)[300:304], bytes(4))

    def test_one_address_for_both_servers_and_bind_failure(self):
        servers = UDP_SERVERS[:4] + [A4]
        self.start("--servers", ",".join(servers))
        p = self.udp_peer("127.0.38.11")
        request = detect_record(1, "ID_00", "192.168.1.20", 4000)
        self.answer(p, request)
        p.send(request, A4, 10242)
        time.sleep(0.1)
        query = detect_record(0, "ID_00", "192.168.1.20", 4000)
        self.assertEqual(int.from_bytes(self.answer(p, query)[296:300], "little", signed=True), 1)
        # The ports are taken: a second stub on the same addresses ends at once.
        run = subprocess.run([sys.executable, STUB, "--servers", ",".join(servers)],
                             capture_output=True, text=True, timeout=10)
        self.assertEqual(run.returncode, 1)
        self.assertIn("cannot bind", run.stderr)
        self.assertNotIn("listening", run.stdout)


class UdpShuntTest(UdpCase):
    """The shunt on A3:10243: registration, query, notifications to both sides."""

    def recv(self, peer):
        data, source = peer.recv()
        self.assertEqual(source, (A3, 10243))
        self.assertEqual(len(data), 848)
        return data

    def side(self, own_id, ip, addrs, types="3:"):
        peer = self.udp_peer(ip)
        count = addrs.count(";")
        return peer, dict(own_id=own_id, ip=ip, count=count, types=types, addrs=addrs)

    def test_register_then_query(self):
        stub = self.start_udp()
        listener, lrec = self.side("SID1", "127.0.38.21", "127.0.38.21:5000;10.0.0.2:5001;", "3:-1:")
        connector, crec = self.side("SID1_p2pclient", "127.0.38.22", "127.0.38.22:6000;")
        listener.send(shunt_record(500, **lrec), A3, 10243)
        self.assertEqual(self.recv(listener), shunt_record(501, word=0x5EED0001, **lrec))
        connector.send(shunt_record(500, **crec), A3, 10243)
        self.assertEqual(self.recv(connector), shunt_record(501, word=0x5EED0002, **crec))
        # A repeated registration keeps the id's word; the word the side copies in changes nothing.
        listener.send(shunt_record(500, word=0x5EED0001, **lrec), A3, 10243)
        self.assertEqual(self.recv(listener), shunt_record(501, word=0x5EED0001, **lrec))

        connector.send(shunt_record(500, peer_id="SID1", word=0x5EED0002, **crec), A3, 10243)
        self.assertEqual(self.recv(listener),
                         shunt_record(-234, "SID1", "SID1_p2pclient", "127.0.38.21", 0x5EED0001,
                                      1, "3:", "127.0.38.22:6000;"))
        self.assertEqual(self.recv(connector),
                         shunt_record(-234, "SID1_p2pclient", "SID1", "127.0.38.22", 0x5EED0002,
                                      2, "3:-1:", "127.0.38.21:5000;10.0.0.2:5001;"))
        listener.expect_nothing()
        connector.expect_nothing()
        log = stub.lines(until="sent udp=%s:10243 peer=%s len=848 cmd=-234" % (A3, connector.name))
        self.assertIn("recv udp=%s:10243 peer=%s len=848 cmd=500 id=SID1_p2pclient peer_id=SID1 ip=127.0.38.22"
                      " word=%d count=1 types=3: addrs=127.0.38.22:6000;" % (A3, connector.name, 0x5EED0002), log)
        self.assertIn("sent udp=%s:10243 peer=%s len=848 cmd=-234 id=SID1 peer_id=SID1_p2pclient ip=127.0.38.21"
                      " word=%d count=1 types=3: addrs=127.0.38.22:6000;" % (A3, listener.name, 0x5EED0001), log)

    def test_query_waits_for_the_peer(self):
        for option in ((), ("--udp-shunt-503",)):
            with self.subTest(option=option):
                stub = self.start_udp(*option)
                listener, lrec = self.side("SID1", "127.0.38.21", "127.0.38.21:5000;")
                connector, crec = self.side("C1", "127.0.38.22", "127.0.38.22:6000;")
                # The notification's public IP is the address the stub saw, not the record's text.
                crec["ip"] = "203.0.113.9"
                query = shunt_record(500, peer_id="SID1", **crec)
                connector.send(query, A3, 10243)
                if option:
                    self.assertEqual(self.recv(connector), shunt_record(503, peer_id="SID1", word=0x5EED0001, **crec))
                connector.expect_nothing()
                stub.lines(until="wait udp=%s:10243 peer=%s id=C1 peer_id=SID1" % (A3, connector.name))
                # The peer registers: its 501 first, then the pairing.
                listener.send(shunt_record(500, **lrec), A3, 10243)
                self.assertEqual(self.recv(listener), shunt_record(501, word=0x5EED0002, **lrec))
                self.assertEqual(self.recv(listener), shunt_record(-234, "SID1", "C1", "127.0.38.21", 0x5EED0002,
                                                                   1, "3:", "127.0.38.22:6000;"))
                self.assertEqual(self.recv(connector), shunt_record(-234, "C1", "SID1", "127.0.38.22", 0x5EED0001,
                                                                    1, "3:", "127.0.38.21:5000;"))
                # One pairing per query: the peer's second registration gets its 501 only.
                listener.send(shunt_record(500, **lrec), A3, 10243)
                self.assertEqual(self.recv(listener)[:4], struct.pack("<i", 501))
                listener.expect_nothing()
                connector.expect_nothing()
                stub.stop()  # the next round binds the same ports

    def test_ignored_datagrams(self):
        stub = self.start_udp()
        p, rec = self.side("SID1", "127.0.38.21", "127.0.38.21:5000;")
        good = shunt_record(500, **rec)
        for data in (good[:847], good + b"\0", shunt_record(504, **rec), shunt_record(500, ""),
                     shunt_record(-234, **rec)):
            p.send(data, A3, 10243)
        p.expect_nothing()
        log = stub.lines(until="ignore udp=%s:10243 peer=%s cmd=-234" % (A3, p.name))
        for line in ("drop udp=%s:10243 peer=%s len=847 not a 848-byte record",
                     "drop udp=%s:10243 peer=%s len=849 not a 848-byte record",
                     "ignore udp=%s:10243 peer=%s cmd=504 not a registration",
                     "ignore udp=%s:10243 peer=%s cmd=500 no own id"):
            self.assertIn(line % (A3, p.name), log)
        # None of them registered anything: the first real registration gets the first word.
        p.send(good, A3, 10243)
        self.assertEqual(self.recv(p), shunt_record(501, word=0x5EED0001, **rec))

    def test_silent_options(self):
        p = self.udp_peer("127.0.38.11")
        request = detect_record(1, "ID_00", "192.168.1.20", 4000)
        query = detect_record(0, "ID_00", "192.168.1.20", 4000)
        register = shunt_record(500, "SID1")
        cases = [  # (options, answered: request, query, registration)
            (("--silent",), (False, False, False)),
            (("--silent-on", "0"), (True, False, True)),
            (("--silent-on", "500"), (True, True, False)),
        ]
        for options, answered in cases:
            with self.subTest(options=options):
                stub = self.start_udp(*options)
                for (data, ip, port), expected in zip(((request, A4, 10240), (query, A4, 10240),
                                                       (register, A3, 10243)), answered):
                    p.send(data, ip, port)
                    if expected:
                        p.recv()
                    else:
                        p.expect_nothing()
                # Silenced datagrams are still logged.
                self.assertTrue(any(l.startswith("recv udp=%s:10243" % A3) for l in stub.lines(until="recv udp=%s:10243" % A3)))
                stub.stop()

    def test_bad_servers_option(self):
        for value in ("127.0.38.1,127.0.38.2", "a,b,c,d,e", "1,2,3,4,5"):
            run = subprocess.run([sys.executable, STUB, "--servers", value], capture_output=True, text=True, timeout=10)
            self.assertEqual(run.returncode, 2, value)
            self.assertIn("error", run.stderr)


# --- TCP servers of NAT traversal ------------------------------------------------------------------

class AddrPeer(Peer):
    """A Peer on any address, optionally bound to a local address first."""

    def __init__(self, addr, word=KIT_MASK, bind=None):
        self.word = word
        self.sock = socket.create_connection(addr, timeout=3, source_address=bind)
        self.name = "%s:%d" % self.sock.getsockname()


def read_all(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


class TcpServersCase(StubCase):
    def peer_at(self, addr, bind=None):
        p = AddrPeer(addr, bind=bind)
        self.addCleanup(p.close)
        return p


class RelayTest(TcpServersCase):
    """The relay server: registration, join, and the bytes spliced both ways."""

    def start_relay(self, *args):
        stub = self.start("--relay", "127.0.0.1:0", *args)
        line = stub.proc.stdout.readline().split()
        self.assertEqual(line[:2], ["relay", "listening"])
        return stub, ("127.0.0.1", int(line[2]))

    def test_join_and_splice(self):
        stub, relay = self.start_relay()
        listener, connector = self.peer_at(relay), self.peer_at(relay)
        listener.send(300, text("H1"))
        self.assertEqual(listener.recv(), (301, b""))
        # Sent before anyone joined: held, then passed on first.
        listener.sock.sendall(b"early")
        connector.send(303, text("C1;NOBODY"))
        self.assertEqual(connector.recv(), (305, b""))
        connector.send(303, text("C1;H1"))
        self.assertEqual(connector.recv(), (304, b""))
        self.assertEqual(read_all(connector.sock, 5), b"early")
        # Raw bytes (a 303 frame among them) go unchanged both ways; the listener got no frame of its own.
        blob = os.urandom(300000) + frame(303, text("C1;H1"))
        connector.sock.sendall(blob)
        self.assertEqual(read_all(listener.sock, len(blob)), blob)
        listener.sock.sendall(blob[:1000])
        self.assertEqual(read_all(connector.sock, 1000), blob[:1000])
        # The registration was used up.
        other = self.peer_at(relay)
        other.send(303, text("C2;H1"))
        self.assertEqual(other.recv(), (305, b""))
        # A half close passes on; the other side can still send; then the end is logged with counts.
        connector.sock.shutdown(socket.SHUT_WR)
        self.assertEqual(listener.sock.recv(10), b"")
        listener.sock.sendall(b"last")
        self.assertEqual(read_all(connector.sock, 4), b"last")
        listener.sock.close()
        self.assertEqual(connector.sock.recv(10), b"")
        log = stub.lines(until="relay end")
        ids = (connector.name, listener.name)
        self.assertIn("relay join id=H1 connect=%s listen=%s" % ids, log)
        self.assertIn("relay end id=H1 connect=%s listen=%s to-listen=%d to-connect=%d"
                      % (ids + (len(blob), 5 + 1000 + 4)), log)

    def test_refusals(self):
        stub, relay = self.start_relay()
        a, b, c = self.peer_at(relay), self.peer_at(relay), self.peer_at(relay)
        # A second 300 for one id moves it to the newer link.
        a.send(300, text("H1"))
        self.assertEqual(a.recv(), (301, b""))
        b.send(300, text("H1"))
        self.assertEqual(b.recv(), (301, b""))
        for payload in (text("C1"), text(";H1"), text("C1;"), b""):  # malformed requests
            c.send(303, payload)
            self.assertEqual(c.recv(), (305, b""), payload)
        c.send(303, text("C1;H1"))
        self.assertEqual(c.recv(), (304, b""))
        c.sock.sendall(b"x")
        self.assertEqual(b.sock.recv(1), b"x")
        a.expect_nothing()
        # A listening side that went away is no longer joined.
        d, e = self.peer_at(relay), self.peer_at(relay)
        d.send(300, text("H2"))
        self.assertEqual(d.recv(), (301, b""))
        d.close()
        stub.lines(until="close peer=" + d.name)
        e.send(303, text("C2;H2"))
        self.assertEqual(e.recv(), (305, b""))
        # An empty id and relay commands on the control port are logged, unanswered.
        e.send(300, text(""))
        control = self.peer(stub)
        control.send(300, text("H3"))
        control.send(303, text("C3;H1"))
        e.expect_nothing()
        control.expect_nothing()
        log = stub.lines(until="ignore cmd=303")
        self.assertIn("ignore cmd=300 peer=%s empty id" % e.name, log)
        self.assertIn("ignore cmd=300 peer=%s:%d not on the relay address" % control.sock.getsockname(), log)
        # Bytes held beyond the bound drop the waiting listener.
        f = self.peer_at(relay)
        f.send(300, text("H4"))
        self.assertEqual(f.recv(), (301, b""))
        try:
            f.sock.sendall(bytes(1100000))
        except OSError:
            pass
        log = stub.lines(until="close peer=" + f.name)
        self.assertTrue(any(l.startswith("drop peer=%s " % f.name) and l.endswith("bytes before the relay join")
                            for l in log), log)
        e.send(303, text("C4;H4"))
        self.assertEqual(e.recv(), (305, b""))


TCP_SERVERS = ["127.0.36.21", "127.0.36.22", "127.0.36.23", "127.0.36.24", "127.0.36.25"]


def detect_request(name, local_ip, local_port):
    return field(name, 255) + field(local_ip, 33) + struct.pack("<H", local_port)


def parse_record(record):
    """The 340-byte detection record by its offsets."""
    assert len(record) == 340, len(record)
    assert record[290:292] == bytes(2) and record[300:304] == bytes(4) and record[338:340] == bytes(2)
    return {"name": record[0:255].split(b"\0")[0].decode(), "local": (record[255:288].split(b"\0")[0].decode(),
            struct.unpack_from("<H", record, 288)[0]), "type": struct.unpack_from("<i", record, 292)[0],
            "behind": struct.unpack_from("<i", record, 296)[0],
            "public": (record[304:336].split(b"\0")[0].decode(), struct.unpack_from("<H", record, 336)[0])}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DetectTest(TcpServersCase):
    """TCP NAT detection: 600/601, the four probes from one port, 615/616, refusals."""

    def probe(self, stage, name, target, port):
        """One probe link as the kit makes it: bound with address reuse to 127.0.0.1:port."""
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", port))
        sock.settimeout(3)
        sock.connect(target)
        p = AddrPeer.__new__(AddrPeer)
        p.word, p.sock, p.name = KIT_MASK, sock, "127.0.0.1:%d" % port
        self.addCleanup(p.close)
        p.send((603, 606, 609, 612)[stage], name.encode())
        answer = p.recv()
        p.close()
        return answer

    def test_open_and_behind(self):
        for servers in (TCP_SERVERS, ["127.0.36.31", "127.0.36.32"] * 2 + ["127.0.36.31"]):
            stub = self.start("--servers", ",".join(servers))
            a1, a2 = servers[0], servers[1]
            targets = [(a1, 10241), (a1, 10242), (a2, 10241), (a2, 10242)]
            # Asked from its own address: not behind, type 0, no probes expected.
            link = self.peer_at((a1, 10240))
            local = link.sock.getsockname()
            link.send(600, detect_request("OWN_00", *local))
            cmd, record = link.recv()
            self.assertEqual((cmd, parse_record(record)), (601, {"name": "OWN_00", "local": local, "type": 0,
                                                                 "behind": 0, "public": local}))
            self.assertEqual(self.probe(0, "OWN_00", targets[0], free_port()), (605, b""))
            # A private local address: behind; four probes from one port give type 1 and that port.
            link.send(600, detect_request("OWN_10", "10.0.0.5", 4000))
            cmd, record = link.recv()
            self.assertEqual((cmd, parse_record(record)), (601, {"name": "OWN_10", "local": ("10.0.0.5", 4000),
                                                                 "type": -1, "behind": 1, "public": local}))
            q = free_port()
            for stage in range(4):
                self.assertEqual(self.probe(stage, "OWN_10", targets[stage], q), ((604, 607, 610, 613)[stage], b""))
            link.send(615, b"OWN_10")
            cmd, record = link.recv()
            self.assertEqual((cmd, parse_record(record)), (616, {"name": "OWN_10", "local": ("10.0.0.5", 4000),
                                                                 "type": 1, "behind": 1, "public": ("127.0.0.1", q)}))
            # Probes from a new port each: type 2, the first probe's address.
            link.send(600, detect_request("OWN_11", "10.0.0.5", 4001))
            self.assertEqual(link.recv()[0], 601)
            ports = [free_port() for _ in range(4)]
            for stage in range(4):
                self.assertEqual(self.probe(stage, "OWN_11", targets[stage], ports[stage])[0], (604, 607, 610, 613)[stage])
            link.send(615, b"OWN_11")
            record = parse_record(link.recv()[1])
            self.assertEqual((record["type"], record["public"]), (2, ("127.0.0.1", ports[0])))
            log = stub.lines(until="record cmd=616 peer=%s name=OWN_11" % link.name)
            self.assertIn("fields cmd=600 peer=%s name=OWN_10 local=10.0.0.5:4000" % link.name, log)
            self.assertIn("fields cmd=603 peer=127.0.0.1:%d name=OWN_10" % q, log)
            self.assertIn("record cmd=616 peer=%s name=OWN_10 local=10.0.0.5:4000 public=127.0.0.1:%d type=1 behind=1"
                          % (link.name, q), log)
            stub.stop()

    def test_refusals(self):
        stub = self.start("--servers", ",".join(TCP_SERVERS))
        a1, a2 = TCP_SERVERS[:2]
        targets = [(a1, 10241), (a1, 10242), (a2, 10241), (a2, 10242)]
        link, other = self.peer_at((a1, 10240)), self.peer_at((a1, 10240))
        link.send(600, detect_request("", "10.0.0.5", 4000))
        self.assertEqual(link.recv(), (602, b""))
        # A short request reads as padded with zeros; a long one by its first 290 bytes.
        link.send(600, detect_request("N", "10.0.0.5", 4000)[:270])
        self.assertEqual(parse_record(link.recv()[1])["local"], ("10.0.0.5", 0))
        link.send(600, detect_request("N", "10.0.0.5", 4000) + b"x" * 60)
        self.assertEqual(parse_record(link.recv()[1])["local"], ("10.0.0.5", 4000))
        q = free_port()
        cases = [  # (stage, name, target, answer)
            (1, "N", targets[1], 608),      # stage 1 before stage 0
            (0, "N", targets[1], 605),      # stage 0 on stage 1's address
            (0, "NOBODY", targets[0], 605),
            (0, "N", targets[0], 604),
            (0, "N", targets[0], 605),      # stage 0 twice
            (2, "N", targets[2], 611),      # stage 2 before stage 1
        ]
        for stage, name, target, answer in cases:
            # A port of its own each: a probe link's 4-tuple lingers after its close.
            self.assertEqual(self.probe(stage, name, target, free_port()), (answer, b""), (stage, name, target))
        link.send(615, b"N")                # after one probe
        self.assertEqual(link.recv(), (602, b""))
        for stage in (1, 2, 3):
            self.assertEqual(self.probe(stage, "N", targets[stage], q)[0], (607, 610, 613)[stage - 1])
        other.send(615, b"N")                # not the link that asked
        self.assertEqual(other.recv(), (602, b""))
        link.send(615, b"N")
        self.assertEqual(link.recv()[0], 616)
        link.send(615, b"N")                # the verdict was given
        self.assertEqual(link.recv(), (602, b""))
        # Requests elsewhere than A1:10240 are logged, not answered.
        shunt = self.peer_at((a1, 10243))
        shunt.send(600, detect_request("M", "10.0.0.5", 4000))
        shunt.expect_nothing()
        log = stub.lines(until="ignore cmd=600")
        self.assertIn("ignore cmd=600 peer=%s not on the detection address" % shunt.name, log)
        self.assertTrue(any(l.startswith("refuse cmd=606 peer=127.0.0.1:") and l.endswith(" stage 1 after 0 probes")
                            for l in log), log)
        # A detection ends with its link.
        link.send(600, detect_request("L", "10.0.0.5", 4000))
        self.assertEqual(link.recv()[0], 601)
        link.close()
        stub.lines(until="close peer=" + link.name)
        self.assertEqual(self.probe(0, "L", targets[0], q), (605, b""))


class ShuntTest(TcpServersCase):
    """TCP shunt: registrations of both roles paired, 701 to each once, 702."""

    def test_pairing(self):
        stub = self.start("--servers", ",".join(TCP_SERVERS))
        shunt = (TCP_SERVERS[0], 10243)
        for hid, cid, listen_first in (("H1", "C1", True), ("H2", "C2", False)):
            host, client = self.peer_at(shunt), self.peer_at(shunt)
            first, second = (host, client) if listen_first else (client, host)
            texts = {host: "0;%s;2;3:-1:;1.2.3.4:5000;0;" % hid, client: "1;%s;%s;1;1:;5.6.7.8:6000;" % (cid, hid)}
            first.send(700, text(texts[first]))
            first.expect_nothing()
            second.send(700, text(texts[second]))
            self.assertEqual(client.recv(), (701, text("3:-1;%s;2;1.2.3.4:5000;0;" % hid)))
            self.assertEqual(host.recv(), (701, text("1;%s;1;5.6.7.8:6000;" % cid)))
            # Repetitions that crossed the 701 are not answered again.
            for p in (host, client):
                p.send(700, text(texts[p]))
            host.expect_nothing()
            client.expect_nothing()
            log = stub.lines(until="shunt pair id=" + hid)
            self.assertIn("shunt pair id=%s connect=%s listen=%s" % (hid, client.name, host.name), log)
        self.assertIn("fields cmd=700 peer=%s role=listen id=H2 peer-id= n=2 types=3,-1 addrs=1.2.3.4:5000,0"
                      % host.name, log)
        # A listening side that went away is forgotten: a new connecting side waits.
        host.close()
        stub.lines(until="close peer=" + host.name)
        late = self.peer_at(shunt)
        late.send(700, text("1;C3;H2;0;;"))
        late.expect_nothing()

    def test_refusals(self):
        stub = self.start("--servers", ",".join(TCP_SERVERS))
        shunt = self.peer_at((TCP_SERVERS[0], 10243))
        for bad in ("", "2;H;0;;", "0;H;0;", "0;;0;;", "1;C;;0;;", "0;H;x;;", "0;H;-1;;",
                    "0;H;1;3:;", "0;H;1;3;1.2.3.4:5;", "0;H;1;a:;1.2.3.4:5;", "0;H;1;3:;;",
                    "0;H;2;3:3:;1.2.3.4:5;", "1;C;H;1;3:;1.2.3.4:5;x"):
            shunt.send(700, text(bad))
            self.assertEqual(shunt.recv(), (702, b""), bad)
        shunt.send(700, text("0;H;0;;"))   # no records: valid, waits
        shunt.expect_nothing()
        detect = self.peer_at((TCP_SERVERS[0], 10240))
        detect.send(700, text("0;H;0;;"))
        detect.expect_nothing()
        log = stub.lines(until="ignore cmd=700")
        self.assertIn("ignore cmd=700 peer=%s not on the shunt address" % detect.name, log)
        self.assertIn("refuse cmd=700 peer=%s malformed: count 2 against 2 types and 1 addresses" % shunt.name, log)

        stub.stop()
        stub = self.start("--servers", ",".join(TCP_SERVERS), "--refuse", "702")
        for p, reg in ((self.peer_at((TCP_SERVERS[0], 10243)), "0;H;1;3:;1.2.3.4:5;"),
                       (self.peer_at((TCP_SERVERS[0], 10243)), "1;C;H;1;3:;1.2.3.4:6;")):
            for _ in range(2):
                p.send(700, text(reg))
                self.assertEqual(p.recv(), (702, b""))

    def test_bad_servers_option(self):
        for value in ("127.0.0.1,127.0.0.2", "127.0.0.1,b,127.0.0.3,127.0.0.4,127.0.0.5", "1,2,3,4,5",
                      "127.0.0.1,127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6"):
            run = subprocess.run([sys.executable, STUB, "--servers", value], capture_output=True, text=True, timeout=10)
            self.assertEqual(run.returncode, 2, value)
            self.assertIn("--servers", run.stderr)
        # An address that cannot be bound is an error at start.
        run = subprocess.run([sys.executable, STUB, "--servers", "127.0.36.41,192.0.2.1,127.0.36.43,127.0.36.44,127.0.36.45"],
                             capture_output=True, text=True, timeout=10)
        self.assertEqual(run.returncode, 1)
        self.assertIn("cannot listen on 192.0.2.1:10241", run.stderr)
        run = subprocess.run([sys.executable, STUB, "--servers", "127.0.36.41," * 4 + "127.0.36.41"],
                             capture_output=True, text=True, timeout=10)
        self.assertEqual(run.returncode, 1)
        self.assertIn("A1 and A2 of --servers must differ", run.stderr)


if __name__ == "__main__":
    unittest.main()
