#!/usr/bin/env python3
"""Tunnels between two sites behind NAT routers, run by hand as root:
    bench/tunnel_nat_bench.py [BUILD_DIR]

The NAT harness of the tests (tests/tunnel/nat_harness.sh, port-preserving routers) with
velmor-cloud-stub in its internet (VELMOR_CLOUD_STUB names another stub program), velmor-peer host
behind router A and velmor-peer client behind router B. A source behind A sends 100 MB on each
connection; a reader behind B takes them
  - through the client's mapped port over a type-2 tunnel (TCP hole punching, mask 2),
  - through a type-8 tunnel (the relay server, mask 8),
  - through type-4 tunnels (UDP hole punching, mask 4) over KCP and, with the client announcing kit
    3.1.0, over the reduced TCP,
  - over plain kernel TCP: the sender behind A connects to router B's WAN address, whose port 9100
    router B forwards to a reader behind B,
and prints each throughput and its ratio to kernel TCP; the type-2 and type-4 tunnels again with 5%
of the packets between the sites lost each way once the tunnel is up (nat_harness.sh loss), each
type 4 as a ratio to type 2 at the same loss. Then 20 set-ups of velmor-peer tunnel (connect behind
A, listen behind B) with mask 2, and with mask 4 over either stream: the time from the start to
"up 2" or "up 4", median and p99. BENCH_BYTES and BENCH_SETUPS change the amounts.
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HERE = os.path.abspath(__file__)
HARNESS = os.path.join(ROOT, "tests/tunnel/nat_harness.sh")
BYTES = int(os.environ.get("BENCH_BYTES", 100 * 1000 * 1000))
SETUPS = int(os.environ.get("BENCH_SETUPS", 20))
CONTROL = "203.0.113.1:7000"
SERVERS = "203.0.113.1,203.0.113.2,203.0.113.3,203.0.113.4,203.0.113.5"
SOURCE_PORT = 8080
MAPPED = 9000
FORWARDED = 9100
CHUNK = 1 << 20


def source(port):
    """Sends BYTES on every connection to 0.0.0.0:port, then closes it."""
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("0.0.0.0", port))
    srv.listen(8)
    block = os.urandom(CHUNK)
    print("ready", flush=True)
    while True:
        conn, _ = srv.accept()
        left = BYTES
        while left > 0:
            n = conn.send(block[:min(left, CHUNK)])
            left -= n
        conn.close()


def reader(ip, port):
    """Reads one connection to its end; prints the bytes and the seconds."""
    start = time.monotonic()
    with socket.create_connection((ip, port), timeout=120) as s:
        got = 0
        while True:
            b = s.recv(CHUNK)
            if not b:
                break
            got += len(b)
    print(got, time.monotonic() - start, flush=True)


def sink(port):
    """Reads the first connection to 0.0.0.0:port to its end; prints the bytes and the seconds."""
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("0.0.0.0", port))
    srv.listen(1)
    print("ready", flush=True)
    conn, _ = srv.accept()
    start = time.monotonic()
    got = 0
    while True:
        b = conn.recv(CHUNK)
        if not b:
            break
        got += len(b)
    print(got, time.monotonic() - start, flush=True)


def sender(ip, port):
    block = os.urandom(CHUNK)
    with socket.create_connection((ip, port), timeout=120) as s:
        left = BYTES
        while left > 0:
            left -= s.send(block[:min(left, CHUNK)])


def run(argv, **kw):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kw)


def ns(prefix, name, argv):
    return ["ip", "netns", "exec", "%s-%s" % (prefix, name)] + argv


def wait_line(path, prefix, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith(prefix):
                        return line.strip()
        except FileNotFoundError:
            pass
        time.sleep(0.01)
    return ""


def config(tmp, name, mask):
    d = os.path.join(tmp, name)
    os.makedirs(d, exist_ok=True)
    text = '{"P2PProxy": {"P2PConnectionTypeConfig": "%d"}}\n' % mask
    for f in ("host.json", "client.json"):
        with open(os.path.join(d, f), "w") as out:
            out.write(text)
    return d


def measure(prefix, ip, port):
    out = run(ns(prefix, "hb", [sys.executable, HERE, "--reader", ip, str(port)]), timeout=300).stdout.split()
    got, seconds = int(out[0]), float(out[1])
    if got != BYTES:
        raise SystemExit("read %d of %d bytes" % (got, BYTES))
    return got / seconds / 1e6


def through_tunnel(prefix, tmp, peer, relay, mask, tag, loss=0, client_options=()):
    """The throughput through a tunnel of type `mask`, with `loss` percent set once it is up."""
    procs = []
    try:
        host_out = os.path.join(tmp, "host-%s.out" % tag)
        client_out = os.path.join(tmp, "client-%s.out" % tag)
        procs.append(subprocess.Popen(ns(prefix, "ha", [peer, "host", "--sid", "SID-1", "--control", CONTROL,
                                                        "--timeout", "8000", "--allow", str(SOURCE_PORT),
                                                        "--local-ip", "192.0.2.2",
                                                        "--config", config(tmp, "a%d" % mask, mask)]),
                                      stdout=open(host_out, "w")))
        if not wait_line(host_out, "result 0"):
            raise SystemExit("host did not register")
        procs.append(subprocess.Popen(ns(prefix, "hb", [peer, "client", "--sid", "SID-1", "--id", "CID-" + tag,
                                                        "--control", CONTROL, "--timeout", "8000", "--map",
                                                        "%d:%d" % (MAPPED, SOURCE_PORT), "--local-ip",
                                                        "198.51.100.2", "--relay", relay,
                                                        "--config", config(tmp, "b%d" % mask, mask)]
                                                  + list(client_options)),
                                      stdout=open(client_out, "w")))
        if wait_line(client_out, "map ") != "map 0":
            raise SystemExit("no mapping through a type-%d tunnel" % mask)
        tunnel = wait_line(host_out, "tunnel ")
        if not tunnel.startswith("tunnel %d " % mask):
            raise SystemExit("expected a type-%d tunnel: %s" % (mask, tunnel))
        run([HARNESS, "loss", prefix, str(loss)])
        return measure(prefix, "127.0.0.1", MAPPED)
    finally:
        run([HARNESS, "loss", prefix, "0"])
        for p in procs:
            p.terminate()
        for p in procs:
            p.wait()


def setups(prefix, tmp, peer, mask, tag, options):
    times = []
    common = ["--direct", CONTROL, "--timeout", "6000", "--mask", str(mask)] + options
    for i in range(SETUPS):
        b_out = os.path.join(tmp, "b%s%d.out" % (tag, i))
        a_out = os.path.join(tmp, "a%s%d.out" % (tag, i))
        b = subprocess.Popen(ns(prefix, "hb", [peer, "tunnel", "--role", "listen", "--id", "B%s%d" % (tag, i),
                                               "--local-ip", "198.51.100.2"] + common), stdout=open(b_out, "w"))
        start = time.monotonic()
        a = subprocess.Popen(ns(prefix, "ha", [peer, "tunnel", "--role", "connect", "--id", "A%s%d" % (tag, i),
                                               "--peer", "B%s%d" % (tag, i), "--local-ip", "192.0.2.2"] + common),
                             stdout=open(a_out, "w"))
        line = wait_line(a_out, "up ", 10.0)
        elapsed = time.monotonic() - start
        for p in (a, b):
            p.terminate()
            p.wait()
        if not line.startswith("up %d " % mask):
            raise SystemExit("set-up %s %d: %s" % (tag, i, line or "no tunnel"))
        times.append(elapsed * 1000)
    return times


def print_setups(what, times):
    times = sorted(times)
    p99 = times[min(len(times) - 1, int(round(0.99 * (len(times) - 1))))]
    print("set-up to %s (%d): median %.0f ms, p99 %.0f ms" % (what, len(times), statistics.median(times), p99))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--source":
        return source(int(sys.argv[2]))
    if len(sys.argv) > 1 and sys.argv[1] == "--reader":
        return reader(sys.argv[2], int(sys.argv[3]))
    if len(sys.argv) > 1 and sys.argv[1] == "--sink":
        return sink(int(sys.argv[2]))
    if len(sys.argv) > 1 and sys.argv[1] == "--sender":
        return sender(sys.argv[2], int(sys.argv[3]))
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    peer = os.path.join(build, "tests/tunnel/peer/velmor-peer")
    stub = os.environ.get("VELMOR_CLOUD_STUB") or os.path.join(ROOT, "tests/tunnel/cloud-stub/velmor_cloud_stub.py")
    harness = HARNESS
    if subprocess.run([harness, "check"]).returncode != 0:
        raise SystemExit("the NAT harness cannot run here")
    prefix = "vnt%d-bench" % os.getpid()
    tmp = tempfile.mkdtemp(prefix="nat-bench-")
    procs = []
    try:
        run([harness, "up", prefix])
        stub_out = os.path.join(tmp, "stub.out")
        procs.append(subprocess.Popen(ns(prefix, "inet", [sys.executable, stub, "--listen", CONTROL, "--servers",
                                                          SERVERS, "--relay", "203.0.113.3:0", "--log",
                                                          os.path.join(tmp, "stub.log")]),
                                      stdout=open(stub_out, "w")))
        line = wait_line(stub_out, "relay listening ")
        if not line:
            raise SystemExit("the stub has no relay server")
        relay = "203.0.113.3:" + line.split()[-1]
        src_out = os.path.join(tmp, "source.out")
        procs.append(subprocess.Popen(ns(prefix, "ha", [sys.executable, HERE, "--source", str(SOURCE_PORT)]),
                                      stdout=open(src_out, "w")))
        wait_line(src_out, "ready")
        # Router B forwards WAN port 9100 to a reader behind it: the kernel path to compare with.
        rules = ("table ip portmap {\n  chain pre {\n    type nat hook prerouting priority dstnat; policy accept;\n"
                 "    iifname \"wan\" tcp dport %d dnat to 198.51.100.2:%d\n  }\n}\n" % (FORWARDED, FORWARDED))
        run(ns(prefix, "rb", ["nft", "-f", "-"]), input=rules)
        run(ns(prefix, "rb", ["nft", "insert", "rule", "inet", "guard", "forward", "ct", "status", "dnat", "accept"]))
        sink_out = os.path.join(tmp, "sink.out")
        sink_proc = subprocess.Popen(ns(prefix, "hb", [sys.executable, HERE, "--sink", str(FORWARDED)]),
                                     stdout=open(sink_out, "w"))
        wait_line(sink_out, "ready")
        run(ns(prefix, "ha", [sys.executable, HERE, "--sender", "203.0.113.20", str(FORWARDED)]), timeout=300)
        sink_proc.wait(60)
        with open(sink_out) as f:
            got, seconds = f.read().split()[1:3]
        if int(got) != BYTES:
            raise SystemExit("kernel TCP: read %s of %d bytes" % (got, BYTES))
        kernel = BYTES / float(seconds) / 1e6
        type2 = through_tunnel(prefix, tmp, peer, relay, 2, "2")
        type8 = through_tunnel(prefix, tmp, peer, relay, 8, "8")
        older = ["--kit-version", "3.1.0"]
        kcp = through_tunnel(prefix, tmp, peer, relay, 4, "4k")
        lwip = through_tunnel(prefix, tmp, peer, relay, 4, "4l", 0, older)
        type2_lossy = through_tunnel(prefix, tmp, peer, relay, 2, "2x", 5)
        kcp_lossy = through_tunnel(prefix, tmp, peer, relay, 4, "4kx", 5)
        lwip_lossy = through_tunnel(prefix, tmp, peer, relay, 4, "4lx", 5, older)
        print("%d MB, site A to site B:" % (BYTES // 1000000))
        print("  kernel TCP (port forwarded by router B): %8.1f MB/s" % kernel)
        print("  type-2 tunnel (TCP hole punching):       %8.1f MB/s  ratio %.2f" % (type2, type2 / kernel))
        print("  type-8 tunnel (relay server):            %8.1f MB/s  ratio %.2f" % (type8, type8 / kernel))
        print("  type-4 tunnel, KCP:                      %8.1f MB/s  ratio %.2f, to type 2 %.2f"
              % (kcp, kcp / kernel, kcp / type2))
        print("  type-4 tunnel, reduced TCP:              %8.1f MB/s  ratio %.2f, to type 2 %.2f"
              % (lwip, lwip / kernel, lwip / type2))
        print("with 5% lost each way between the sites:")
        print("  type-2 tunnel (TCP hole punching):       %8.1f MB/s" % type2_lossy)
        print("  type-4 tunnel, KCP:                      %8.1f MB/s  to type 2 %.2f"
              % (kcp_lossy, kcp_lossy / type2_lossy))
        print("  type-4 tunnel, reduced TCP:              %8.1f MB/s  to type 2 %.2f"
              % (lwip_lossy, lwip_lossy / type2_lossy))
        print_setups("type 2", setups(prefix, tmp, peer, 2, "t", ["--tcp-detect", "203.0.113.1,203.0.113.2",
                                                                  "--tcp-shunt", "203.0.113.1"]))
        udp = ["--udp-detect", "203.0.113.4,203.0.113.5", "--udp-shunt", "203.0.113.3"]
        print_setups("type 4, KCP", setups(prefix, tmp, peer, 4, "k", udp + ["--udp-stream", "qtcp"]))
        print_setups("type 4, reduced TCP", setups(prefix, tmp, peer, 4, "l", udp + ["--udp-stream", "lwip"]))
    finally:
        for p in procs:
            p.terminate()
        for p in procs:
            p.wait()
        subprocess.run([harness, "down", prefix])


if __name__ == "__main__":
    sys.exit(main())
