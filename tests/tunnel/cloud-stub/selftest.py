#!/usr/bin/env python3
"""Self-test of velmor-cloud-stub: runs it as a process on 127.0.0.1 and speaks to it with framing
and records written here, not imported from the stub, so a fault in the stub's masking, reassembly
or record layouts shows. The control server is driven by a scripted host and client; the rendezvous
server by Python's ssl client and curl against a test CA made with openssl."""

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


# --- UDP servers ---------------------------------------------------------------------------------

SERVERS = ["127.0.38.%d" % i for i in range(1, 6)]  # A1..A5; the UDP servers use A3, A4 and A5
A3, A4, A5 = SERVERS[2:]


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
        return self.start("--servers", ",".join(SERVERS), *args)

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
        servers = SERVERS[:4] + [A4]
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


if __name__ == "__main__":
    unittest.main()
