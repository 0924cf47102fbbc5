#!/usr/bin/env python3
"""Port forwarding through a tunnel against ssh -L, run by hand (as root, for sshd):
    bench/tunnel_forward_bench.py [BUILD_DIR]

velmor-cloud-stub, velmor-peer host and velmor-peer client on 127.0.0.1 (a type-1 tunnel); the
client's mapped ports lead through the host to a sink, an echo and a holder of idle connections
served here. Beside it, Debian's sshd on a loopback port with its own host key, user key and
configuration (never the system's), and ssh -L to the same sink and echo.
Prints: 100 MB through each path and the throughput ratio; 1 KiB request-reply round trips (median,
p99) client to host and host to client through the tunnel, and through ssh -L; the host's resident
memory per idle forwarded connection (100 of them).
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
PEER = os.path.join(BUILD, "tests/tunnel/peer/velmor-peer")
STUB = os.path.join(ROOT, "tests/tunnel/cloud-stub/velmor_cloud_stub.py")
BYTES = int(os.environ.get("BENCH_BYTES", 100 * 1000 * 1000))
TRIPS = int(os.environ.get("BENCH_TRIPS", 2000))
IDLE = 100
CHUNK = 1 << 20


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def serve(handler):
    """A listener on 127.0.0.1 running `handler(conn)` on a thread per connection."""
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(256)

    def loop():
        while True:
            conn, _ = srv.accept()
            threading.Thread(target=handler, args=(conn,), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    return srv.getsockname()[1]


def sink(conn):
    """Reads BYTES, then answers one byte."""
    left = BYTES
    while left > 0:
        data = conn.recv(min(CHUNK, left))
        if not data:
            return
        left -= len(data)
    conn.sendall(b"k")


def echo(conn):
    while True:
        data = conn.recv(65536)
        if not data:
            conn.close()
            return
        conn.sendall(data)


held = []


def hold(conn):
    held.append(conn)


def wait_port(port, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on %d" % port)


def wait_line(path, prefix, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        with open(path) as f:
            for line in f:
                if line.startswith(prefix):
                    return line.strip()
        time.sleep(0.05)
    raise RuntimeError("no %r in %s" % (prefix, path))


def push(port):
    """Seconds to move BYTES to the sink through `port`, until its answer."""
    block = os.urandom(CHUNK)
    with socket.create_connection(("127.0.0.1", port)) as s:
        start = time.perf_counter()
        left = BYTES
        while left > 0:
            n = min(CHUNK, left)
            s.sendall(block[:n])
            left -= n
        if s.recv(1) != b"k":
            raise RuntimeError("the sink did not answer")
        return time.perf_counter() - start


def round_trips(port):
    """Median and p99 of 1 KiB request-reply round trips, in microseconds."""
    payload = os.urandom(1024)
    times = []
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for _ in range(TRIPS):
            start = time.perf_counter()
            s.sendall(payload)
            got = 0
            while got < len(payload):
                got += len(s.recv(65536))
            times.append((time.perf_counter() - start) * 1e6)
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.99) - 1]


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    for p in (PEER, STUB, "/usr/sbin/sshd"):
        if not os.path.exists(p):
            sys.exit("missing " + p)
    tmp = tempfile.mkdtemp(prefix="forward-bench-")
    procs = []

    def start(argv, out):
        p = subprocess.Popen(argv, stdout=open(os.path.join(tmp, out), "w"), stderr=subprocess.STDOUT)
        procs.append(p)
        return p

    try:
        sink_port, echo_port, hold_port = serve(sink), serve(echo), serve(hold)
        client_echo = serve(echo)
        start(["python3", STUB, "--log", os.path.join(tmp, "stub.log")], "stub.out")
        stub = int(wait_line(os.path.join(tmp, "stub.out"), "listening ").split()[1])
        control = "127.0.0.1:%d" % stub
        host_map = free_port()
        host = start([PEER, "host", "--sid", "BENCH", "--control", control, "--local-ip", "127.0.0.1",
                      "--map", "%d:%d" % (host_map, client_echo),
                      "--allow", str(sink_port), "--allow", str(echo_port), "--allow", str(hold_port)], "host.out")
        if wait_line(os.path.join(tmp, "host.out"), "result ") != "result 0":
            sys.exit("the host did not register")
        to_sink, to_echo, to_hold = free_port(), free_port(), free_port()
        start([PEER, "client", "--sid", "BENCH", "--id", "BENCH-CLIENT", "--control", control, "--local-ip",
               "127.0.0.1", "--timeout", "5000", "--allow", str(client_echo),
               "--map", "%d:%d" % (to_sink, sink_port), "--map", "%d:%d" % (to_echo, echo_port),
               "--map", "%d:%d" % (to_hold, hold_port)], "client.out")
        if wait_line(os.path.join(tmp, "client.out"), "map ") != "map 0":
            sys.exit("the client did not map its ports")
        print(wait_line(os.path.join(tmp, "host.out"), "tunnel "))

        # sshd of its own: host key, user key, configuration and pid file in the temporary folder.
        os.makedirs("/run/sshd", exist_ok=True)
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", tmp + "/host_key"], check=True)
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", tmp + "/user_key"], check=True)
        os.rename(tmp + "/user_key.pub", tmp + "/authorized_keys")
        ssh_port = free_port()
        with open(tmp + "/sshd_config", "w") as f:
            f.write("Port %d\nListenAddress 127.0.0.1\nHostKey %s/host_key\nPidFile %s/sshd.pid\n"
                    "AuthorizedKeysFile %s/authorized_keys\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                    "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\nAllowTcpForwarding yes\n"
                    % (ssh_port, tmp, tmp, tmp))
        start(["/usr/sbin/sshd", "-D", "-e", "-f", tmp + "/sshd_config"], "sshd.out")
        wait_port(ssh_port)
        ssh_sink, ssh_echo = free_port(), free_port()
        start(["ssh", "-N", "-F", "/dev/null", "-i", tmp + "/user_key", "-o", "StrictHostKeyChecking=no",
               "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-p", str(ssh_port),
               "-L", "%d:127.0.0.1:%d" % (ssh_sink, sink_port), "-L", "%d:127.0.0.1:%d" % (ssh_echo, echo_port),
               "%s@127.0.0.1" % os.environ.get("USER", "root")], "ssh.out")
        wait_port(ssh_sink)
        wait_port(ssh_echo)

        mb = BYTES / 1e6
        t_tunnel = min(push(to_sink) for _ in range(3))
        t_ssh = min(push(ssh_sink) for _ in range(3))
        print("%.0f MB: tunnel %.2f s (%.0f MB/s), ssh -L %.2f s (%.0f MB/s), tunnel/ssh throughput %.2f"
              % (mb, t_tunnel, mb / t_tunnel, t_ssh, mb / t_ssh, t_ssh / t_tunnel))
        for name, port in (("tunnel client->host", to_echo), ("tunnel host->client", host_map),
                           ("ssh -L", ssh_echo)):
            med, p99 = round_trips(port)
            print("1 KiB round trips, %s: median %.0f us, p99 %.0f us (%d trips)" % (name, med, p99, TRIPS))

        before = rss_kib(host.pid)
        idle = [socket.create_connection(("127.0.0.1", to_hold)) for _ in range(IDLE)]
        end = time.time() + 20
        while len(held) < IDLE and time.time() < end:
            time.sleep(0.05)
        time.sleep(0.5)
        after = rss_kib(host.pid)
        print("host resident memory: %d KiB, with %d idle forwarded connections %d KiB: %.1f KiB each"
              % (before, len(held), after, (after - before) / max(1, len(held))))
        for s in idle:
            s.close()
    finally:
        for p in reversed(procs):
            p.terminate()
        for p in procs:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        subprocess.run(["rm", "-rf", tmp])


if __name__ == "__main__":
    main()
