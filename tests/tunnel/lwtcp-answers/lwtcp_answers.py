#!/usr/bin/env python3
"""Known answers for the reduced TCP's segments, computed without the kit: each segment is packed
from its field values with struct, and its checksum is the RFC 1071 sum over the pseudo-header
words 0x0006 and the segment length (both addresses 0.0.0.0) and the segment bytes, done byte pair
by byte pair. The kit's tests read lwtcp_answers.json and must produce the same bytes.

    lwtcp_answers.py            writes lwtcp_answers.json beside it
    lwtcp_answers.py --check    recomputes and fails when the committed file differs

segments: name -> the fields and the whole segment as lower-case hex. data [first, length] means the
length bytes first, first+1, ... (mod 256).
random: checksums of byte runs for the chain tests. Run i holds `length` bytes from xorshift32
(x ^= x << 13; x ^= x >> 17; x ^= x << 5, each byte the low 8 bits of the new x) seeded with
(i + 1) * 0x9E3779B1 mod 2^32; `splits` are odd offsets at which a chain cuts it; `checksum` is the
segment checksum of the run (pseudo-header with its length included) as a number.
"""

import json
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "lwtcp_answers.json")

FIN, SYN, PSH, ACK = 0x01, 0x02, 0x08, 0x10
OPT_MSS = bytes([0x02, 0x04, 0x02, 0x18])
OPT_WSCALE = bytes([0x01, 0x03, 0x03, 0x06])

# name, seq_no, ack_no, flags, window, options, data (first byte, length)
SEGMENTS = [
    ("ack_worked_example", 1, 1, ACK, 0x0BC7, b"", (0, 0)),
    ("syn", 6509, 0, SYN, 61888, OPT_MSS + OPT_WSCALE, (0, 0)),
    ("synack_wscale", 6510, 6510, SYN | ACK, 61888, OPT_MSS + OPT_WSCALE, (0, 0)),
    ("synack_no_wscale", 6510, 6510, SYN | ACK, 61888, OPT_MSS, (0, 0)),
    # A write of 3000 bytes with mss 1420.
    ("data_1420_first", 6510, 6510, ACK, 3015, b"", (0, 1420)),
    ("data_1420_second", 7930, 6510, ACK, 3015, b"", (1420, 1420)),
    ("data_160_last", 9350, 6510, ACK | PSH, 3015, b"", (2840, 160)),
    ("data_odd", 6510, 6510, ACK | PSH, 3015, b"", (0, 1)),
    ("data_fin", 6510, 6510, ACK | PSH | FIN, 3015, b"", (0, 5)),
    ("fin", 6515, 6510, ACK | FIN, 3015, b"", (0, 0)),
    ("probe_byte", 6510, 6510, ACK, 3015, b"", (0x5A, 1)),
    ("probe_fin", 6515, 6510, ACK | FIN, 3015, b"", (0, 0)),
    ("keepalive", 9349, 6510, ACK, 3015, b"", (0, 0)),
    # Receive scale 0 and an announced window of 131072: 65535, not the low 16 bits (0).
    ("ack_window_clamped", 6510, 6510, ACK, 65535, b"", (0, 0)),
]

RANDOM_COUNT = 1000
RANDOM_SEED = 1071
MAX_SEGMENT = 1436


def rfc1071(data):
    """The complemented ones' complement sum of big-endian 16-bit words, odd bytes zero-padded."""
    if len(data) % 2:
        data = data + b"\0"
    total = 0
    for i in range(0, len(data), 2):
        total += (data[i] << 8) | data[i + 1]
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def segment_checksum(segment):
    pseudo = struct.pack(">HH", 6, len(segment))
    return rfc1071(pseudo + segment)


def pattern(first, length):
    return bytes((first + i) & 0xFF for i in range(length))


def segment(seq, ack, flags, window, options, data):
    hdrlen = 4 + len(options) // 4
    header = struct.pack(">IIHHHH", seq, ack, (hdrlen << 12) | flags, window, 0, 0)
    raw = header + options + data
    chk = segment_checksum(raw)
    return raw[:12] + struct.pack(">H", chk) + raw[14:], chk


def xorshift_bytes(index, length):
    x = ((index + 1) * 0x9E3779B1) & 0xFFFFFFFF
    out = bytearray()
    for _ in range(length):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out.append(x & 0xFF)
    return bytes(out)


def compute():
    segments = {}
    for name, seq, ack, flags, window, options, (first, length) in SEGMENTS:
        raw, chk = segment(seq, ack, flags, window, options, pattern(first, length))
        segments[name] = {
            "seq_no": seq, "ack_no": ack, "offset_flags": ((4 + len(options) // 4) << 12) | flags,
            "window": window, "options": options.hex(), "data": [first, length], "checksum": chk,
            "hex": raw.hex(),
        }
    rng = random.Random(RANDOM_SEED)
    runs = []
    for i in range(RANDOM_COUNT):
        length = rng.randint(1, MAX_SEGMENT)
        odd = list(range(1, length, 2))
        splits = sorted(rng.sample(odd, min(len(odd), rng.randint(1, 4))))
        runs.append({"length": length, "splits": splits, "checksum": segment_checksum(xorshift_bytes(i, length))})
    return {"segments": segments, "random": runs}


def render():
    # One random run per line keeps the file short and readable.
    data = compute()
    lines = ['{', '  "segments": ' + json.dumps(data["segments"], indent=2).replace("\n", "\n  ") + ",",
             '  "random": [']
    runs = [json.dumps(r, separators=(",", ":")) for r in data["random"]]
    lines += ["    " + r + ("," if i + 1 < len(runs) else "") for i, r in enumerate(runs)]
    lines += ["  ]", "}"]
    return "\n".join(lines) + "\n"


def main(argv):
    text = render()
    if argv[1:] == ["--check"]:
        if not os.path.exists(OUT) or open(OUT).read() != text:
            print("known answers: lwtcp_answers.json differs from what the script computes")
            return 1
        return 0
    if argv[1:]:
        print(__doc__, file=sys.stderr)
        return 2
    tmp = OUT + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, OUT)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
