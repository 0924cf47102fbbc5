#!/usr/bin/env python3
"""velmorm2m's request service under idle connections, run by hand:
    bench/tunnel_cmd_idle_bench.py [VELMORM2M] [CONNECTIONS]

velmorm2m -H SID localhost -U owner -P PASSWORD in a temporary root (DRAVON_ROOT), its request
service on a free port of 127.0.0.1 (cmd_port; BENCH_MAX_CONNECTIONS, when set, becomes
cmd_max_connections), and no rendezvous server: its host start fails and is retried every 10 s,
the request service runs all the same. CONNECTIONS (500) clients connect and send nothing. Prints
the agent's threads and resident memory idle, with the connections open, and 3 s after they are
closed; how many of them the agent closed at once; and whether a request is answered while they
are open and after.
"""
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def status(pid):
    """Threads and VmRSS in KiB of a process."""
    threads = rss = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
            elif line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return threads, rss


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def device_info(port):
    """A DEVICE_INFO_REQ on a connection of its own: True when a reply came."""
    body = b'{"CMD_ID":"DEVICE_INFO_REQ"}'
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(struct.pack("<II", 1, len(body)) + body)
            return len(s.recv(4096)) > 8
    except OSError:
        return False


def closed_by_peer(sock):
    """True when the other end has closed the connection."""
    readable, _, _ = select.select([sock], [], [], 0)
    if not readable:
        return False
    try:
        return sock.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


def main():
    agent = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build/tunnel/sample/velmorm2m")
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    root = tempfile.mkdtemp(prefix="cmd-idle-bench-")
    for d in ("tmp", "etc", "var/run"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    port = free_port()
    with open(os.path.join(root, "etc/velmorm2m.conf"), "w") as f:
        f.write("rendezvous_port=%d\ncontrol_port=%d\nlocal_ips=127.0.0.1\ncmd_port=%d\n"
                % (free_port(), free_port(), port))
        if os.environ.get("BENCH_MAX_CONNECTIONS"):
            f.write("cmd_max_connections=%s\n" % os.environ["BENCH_MAX_CONNECTIONS"])
    env = dict(os.environ, DRAVON_ROOT=root)
    proc = subprocess.Popen([agent, "-H", "BENCH-SID", "localhost", "-U", "owner", "-P", "pa55word"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=root)
    clients = []
    try:
        deadline = time.monotonic() + 10
        while not device_info(port):
            if time.monotonic() > deadline:
                raise SystemExit("the request service did not answer")
            time.sleep(0.1)
        time.sleep(2)
        idle = status(proc.pid)
        for _ in range(count):
            clients.append(socket.create_connection(("127.0.0.1", port), timeout=5))
        time.sleep(2)
        loaded = status(proc.pid)
        refused = sum(1 for c in clients if closed_by_peer(c))
        answered_loaded = device_info(port)
        for c in clients:
            c.close()
        clients = []
        time.sleep(3)
        after = status(proc.pid)
        answered_after = device_info(port)
        print("velmorm2m request service, %d idle connections:" % count)
        print("  idle:               %4d threads, %7d KiB" % idle)
        print("  connections open:   %4d threads, %7d KiB; %d of them closed at once by the agent"
              % (loaded + (refused,)))
        print("  3 s after closing:  %4d threads, %7d KiB (%+d KiB from idle)" % (after + (after[1] - idle[1],)))
        print("  a request answered: %s while they were open, %s after" % (answered_loaded, answered_after))
        with open(os.path.join(root, "tmp/velmorLog")) as f:
            refusals = [line.rstrip() for line in f if "refusing more" in line]
        print("  log lines of refusals: %d%s" % (len(refusals), (" (" + refusals[0] + ")") if refusals else ""))
    finally:
        for c in clients:
            c.close()
        proc.send_signal(2)
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
