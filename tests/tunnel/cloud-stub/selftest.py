#!/usr/bin/env python3
"""Self-test of velmor-cloud-stub: runs it as a process on 127.0.0.1 and speaks to it with framing
written here, not imported from the stub, so a fault in the stub's masking or reassembly shows."""

import os
import socket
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


class StubTest(unittest.TestCase):
    def start(self, *args):
        stub = Stub(*args)
        self.addCleanup(stub.stop)
        return stub

    def peer(self, stub, word=KIT_MASK):
        p = Peer(stub.port, word)
        self.addCleanup(p.close)
        return p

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


if __name__ == "__main__":
    unittest.main()
