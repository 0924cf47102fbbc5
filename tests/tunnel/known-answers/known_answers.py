#!/usr/bin/env python3
"""Known answers for the tunnel kit's key exchange and encrypted frames, computed without the kit:
big-integer arithmetic for the Diffie-Hellman values, hashlib for the key digest and the openssl
program (aes-128-cbc, no padding of its own) for the cipher. The kit's tests read the result,
known_answers.json, and must match it both ways (build the same bytes, accept ours).

    known_answers.py            writes known_answers.json and config/{host,client}.json beside it
    known_answers.py --check    recomputes and fails when the committed files differ

README.txt beside this script says what every value means.
"""

import hashlib
import json
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "known_answers.json")
CONFIG_DIR = os.path.join(HERE, "config")

MASK_WORD = 0x5A3C96E1
PACKET_CMD_DATA = 0
PACKET_CMD_KEYEXCHANGE = 3

# Configuration files of the two roles. "G" is above "P" on purpose: the initiator must swap them so
# that the smaller is the generator and the larger the modulus.
HOST_JSON = '{"P2PProxy":{"P2PConnectionTypeConfig":"1","G":"2147483647","P":"1073741789","a":"1234567891"}}'
CLIENT_JSON = ('{"P2PProxy":{"P2PConnectionTypeConfig":"1","b":"987654321"},'
               '"ConnClient":"ABCDEFGH-IJKL-MNOP-QRST-UVWXYZABCDEF"}')

# (request id, sequence, direction type, from-port, to-port, payload) for each frame.
FRAMES = [
    (1, 0, 1, 50001, 80, b""),
    (1, 1, 1, 50001, 80, b"abc"),
    (1, 0, 2, 80, 50001, b"Hello, tunnel!\n"),
    (2, 7, 1, 50002, 8080, b"GET / HTTP/1.1\r\n"),
    (0xFFFFFFFE, 0x7FFFFFFF, 2, 65535, 1, bytes(range(0xF0, 0x100)) + b"\0"),
]

LOG_PAD_RANGE = ("[P2PProxy][CPacketData][RemovePadding] nPaddingLength=%d error -2 "
                 "paddind data should between 1 ~ 16 ")
LOG_PAD_MISMATCH = "[P2PProxy][CPacketData][RemovePadding] error -3  padding data is not matched"
LOG_DEPACKETIZE = "[ConnTunnel][CheckP2PSocket] DePacketizeData error"


# --- arithmetic as the kit's 64-bit code does it ------------------------------------------------

def wrap64(x):
    x &= (1 << 64) - 1
    return x - (1 << 64) if x >= 1 << 63 else x


def c_rem(x, m):
    """Remainder with the sign of the dividend, as C's % gives it."""
    r = abs(x) % abs(m)
    return -r if x < 0 else r


def pow_mod(base, e, m):
    """Recursive square-and-multiply on 64-bit products; the last product takes base itself."""
    if e == 1:
        return c_rem(base, m)
    if e % 2 == 0:
        r = pow_mod(base, e // 2, m)
        return c_rem(wrap64(r * r), m)
    r = pow_mod(base, (e - 1) // 2, m)
    t = c_rem(wrap64(r * r), m)
    return c_rem(wrap64(t * base), m)


def config_u64(text):
    """A configured decimal text, read as an unsigned 64-bit number kept bit for bit in a signed slot."""
    assert text.isdigit(), text
    return wrap64(int(text))


# --- framing and cipher ---------------------------------------------------------------------------

def mask(payload, word=MASK_WORD):
    key = struct.pack("<I", word)
    n = (len(payload) - 1) // 4 * 4 if len(payload) >= 5 else 0
    return bytes(b ^ key[i % 4] if i < n else b for i, b in enumerate(payload))


def packet(cmd, payload):
    return struct.pack("<II", cmd, len(payload)) + mask(payload)


def openssl_cbc(data, key, iv, decrypt=False):
    assert data and len(data) % 16 == 0
    cmd = ["openssl", "enc", "-aes-128-cbc", "-nopad", "-K", key.hex(), "-iv", iv.hex()]
    if decrypt:
        cmd.append("-d")
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, check=True).stdout


def pkcs7(payload):
    pad = 16 - len(payload) % 16
    return payload + bytes([pad]) * pad


def frame_header(request_id, seq, direction, from_port, to_port):
    return struct.pack("<IiHHHH", request_id, seq, direction, from_port, to_port, 0)


# --- the values -----------------------------------------------------------------------------------

def key_exchange():
    host = json.loads(HOST_JSON)["P2PProxy"]
    client = json.loads(CLIENT_JSON)["P2PProxy"]
    g_cfg, p_cfg, a = config_u64(host["G"]), config_u64(host["P"]), config_u64(host["a"])
    b = config_u64(client["b"])
    assert g_cfg > p_cfg, "the inputs must cover the swap"
    # Both non-zero: the smaller is G, the larger P (a tie keeps the configured G as G).
    g, p = (p_cfg, g_cfg) if p_cfg < g_cfg else (g_cfg, p_cfg)
    assert p * p < 1 << 63, "products must stay exact in 64 bits"

    big_a = pow_mod(g, a, p)
    big_b = pow_mod(g, b, p)
    shared = pow_mod(big_a, b, p)
    assert shared == pow_mod(big_b, a, p)
    for base, e in ((g, a), (g, b), (big_a, b), (big_b, a)):
        assert pow_mod(base, e, p) == pow(base, e, p)

    text = "%d" % shared
    k = hashlib.md5(text.encode("ascii")).digest()
    iv = bytearray(16)
    iv[2] = (k[15] + k[0]) & 0xFF
    iv[5] = (k[13] + k[1]) & 0xFF
    iv[8] = (k[15] + k[14]) & 0xFF
    iv[12] = (k[11] + k[12]) & 0xFF
    iv[14] = (k[9] + k[3]) & 0xFF

    offer = struct.pack("<qqq", p, g, big_a)
    answer = struct.pack("<q", big_b) + bytes(8)
    values = {
        "G_configured": g_cfg, "P_configured": p_cfg, "a": a, "b": b,
        "G": g, "P": p, "A": big_a, "B": big_b,
        "offer_payload": offer.hex(), "offer_packet": packet(PACKET_CMD_KEYEXCHANGE, offer).hex(),
        "answer_payload": answer.hex(), "answer_packet": packet(PACKET_CMD_KEYEXCHANGE, answer).hex(),
        "shared": shared, "shared_text": text, "K": k.hex(), "IV": bytes(iv).hex(),
        "log": {
            "offer": {"level": 3, "text": "[CP2PProxy][KeyExchange] P=%d G=%d A=%d" % (p, g, big_a)},
            "answer_sent": {"level": 3, "text": "[ConnTunnelServer][KeyExchange] B=%d" % big_b},
            "answer_received": {"level": 3, "text": "[ConnTunnelClient][KeyExchange] B=%d" % big_b},
        },
    }
    return values, k, bytes(iv)


def frames(k, iv):
    out = []
    for request_id, seq, direction, from_port, to_port, payload in FRAMES:
        header = frame_header(request_id, seq, direction, from_port, to_port)
        plain = pkcs7(payload)
        cipher = openssl_cbc(plain, k, iv)
        assert openssl_cbc(cipher, k, iv, decrypt=True) == plain
        # openssl's own PKCS#7 padding agrees with ours.
        assert subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", k.hex(), "-iv", iv.hex()], input=payload,
                              stdout=subprocess.PIPE, check=True).stdout == cipher
        frame = header + cipher
        assert len(frame) == 16 + 16 * (len(payload) // 16 + 1)
        out.append({
            "payload_len": len(payload),
            "request_id": request_id, "seq": seq, "direction": direction,
            "from_port": from_port, "to_port": to_port,
            "header": header.hex(), "payload": payload.hex(), "padded_plaintext": plain.hex(),
            "frame": frame.hex(), "packet": packet(PACKET_CMD_DATA, frame).hex(),
        })
    return out


def refused(k, iv):
    """Frames the receiver must drop, each with the log lines it must write (level 0)."""
    header = frame_header(3, 0, 1, 50003, 80)

    def enc(plain):
        return header + openssl_cbc(plain, k, iv)

    good = enc(pkcs7(b"abc"))
    cases = [
        ("last plaintext byte 0", enc(b"abc" + bytes(13)),
         [LOG_PAD_RANGE % 0, LOG_DEPACKETIZE]),
        ("last plaintext byte 17", enc(b"abc" + bytes(12) + b"\x11"),
         [LOG_PAD_RANGE % 17, LOG_DEPACKETIZE]),
        ("padding length 4, first padding byte 3 (two blocks)", enc(b"0123456789abcdefXYZ012345678" + b"\x03\x04\x04\x04"),
         [LOG_PAD_MISMATCH, LOG_DEPACKETIZE]),
        ("whole padding block of 16 with one byte 15", enc(b"0123456789abcdef" + b"\x10" * 8 + b"\x0f" + b"\x10" * 7),
         [LOG_PAD_MISMATCH, LOG_DEPACKETIZE]),
        ("payload of 10 bytes, shorter than the header", header[:10], [LOG_DEPACKETIZE]),
        # Not fixed by the peers' protocol: dropped without reading or writing outside the frame, logged
        # in the kit's own words.
        ("ciphertext of 20 bytes, not whole blocks", good + b"\xAA" * 4, None),
        ("ciphertext of 8 bytes, less than one block", header + b"\x55" * 8, None),
    ]
    out = []
    for name, frame, log in cases:
        row = {"case": name, "frame": frame.hex(), "packet": packet(PACKET_CMD_DATA, frame).hex()}
        row["log"] = [{"level": 0, "text": t} for t in log] if log is not None else None
        out.append(row)
    return out


def compute():
    kx, k, iv = key_exchange()
    return {
        "about": "Known answers of the tunnel key exchange and encrypted frames; see README.txt.",
        "inputs": {"host_json": HOST_JSON, "client_json": CLIENT_JSON, "mask_word": "0x%08X" % MASK_WORD},
        "key_exchange": kx,
        "frames": frames(k, iv),
        "header_only": {
            "frame": frame_header(4, 0, 1, 50004, 80).hex(),
            "packet": packet(PACKET_CMD_DATA, frame_header(4, 0, 1, 50004, 80)).hex(),
            "delivers": "the header with no payload",
        },
        "refused": refused(k, iv),
    }


def rendered():
    return {
        OUT: json.dumps(compute(), indent=2) + "\n",
        os.path.join(CONFIG_DIR, "host.json"): HOST_JSON + "\n",
        os.path.join(CONFIG_DIR, "client.json"): CLIENT_JSON + "\n",
    }


def main(argv):
    files = rendered()
    if argv[1:] == ["--check"]:
        stale = [p for p, text in files.items() if not os.path.exists(p) or open(p).read() != text]
        for p in stale:
            print("known answers: %s differs from what the script computes" % os.path.relpath(p, HERE))
        return 1 if stale else 0
    if argv[1:]:
        print(__doc__, file=sys.stderr)
        return 2
    os.makedirs(CONFIG_DIR, exist_ok=True)
    for path, text in files.items():
        tmp = path + ".tmp"
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
