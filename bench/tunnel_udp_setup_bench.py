#!/usr/bin/env python3
"""Type-4 set-ups (UDP hole punching) under loss, run by hand as root:
    bench/tunnel_udp_setup_bench.py [BUILD_DIR]

The NAT harness of the tests (tests/tunnel/nat_harness.sh, port-preserving routers) with
velmor-cloud-stub in its internet (VELMOR_CLOUD_STUB names another stub program). For each loss
(5 %, then 0 %: router A drops that share of the packets it forwards, each way, from the moment the
sites exist, so the detection, shunt, ping and handshake datagrams are lost too) and each stream
(KCP, the reduced TCP): BENCH_SETUPS (20) set-ups of velmor-peer tunnel, connecting behind A and
listening behind B, mask 4, set-up time-out BENCH_TIMEOUT_MS (6000). A set-up succeeds when the
connecting side prints "up 4" within the time-out and 2 s; its time runs from the connecting
side's start. Prints the successes, and the median and p99 of the successful set-ups' times.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

from tunnel_nat_bench import CONTROL, HARNESS, ROOT, SERVERS, ns, run, wait_line

SETUPS = int(os.environ.get("BENCH_SETUPS", 20))
TIMEOUT_MS = int(os.environ.get("BENCH_TIMEOUT_MS", 6000))
LOSSES = (5, 0)
STREAMS = (("KCP", "qtcp"), ("reduced TCP", "lwip"))


def setups(prefix, tmp, peer, stream, tag, failed):
    """The set-up times in ms of the successful set-ups; the names of the others go to `failed`."""
    times = []
    common = ["--direct", CONTROL, "--timeout", str(TIMEOUT_MS), "--mask", "4",
              "--udp-detect", "203.0.113.4,203.0.113.5", "--udp-shunt", "203.0.113.3", "--udp-stream", stream]
    for i in range(SETUPS):
        name = "%s%d" % (tag, i)
        b_out = os.path.join(tmp, "b%s.out" % name)
        a_out = os.path.join(tmp, "a%s.out" % name)
        b = subprocess.Popen(ns(prefix, "hb", [peer, "tunnel", "--role", "listen", "--id", "B" + name,
                                               "--local-ip", "198.51.100.2"] + common), stdout=open(b_out, "w"))
        start = time.monotonic()
        a = subprocess.Popen(ns(prefix, "ha", [peer, "tunnel", "--role", "connect", "--id", "A" + name,
                                               "--peer", "B" + name, "--local-ip", "192.0.2.2"] + common),
                             stdout=open(a_out, "w"))
        line = wait_line(a_out, "up ", TIMEOUT_MS / 1000.0 + 2.0)
        elapsed = time.monotonic() - start
        for p in (a, b):
            p.terminate()
        for p in (a, b):
            p.wait()
        if line.startswith("up 4 "):
            times.append(elapsed * 1000)
        else:
            failed.append(name)
    return times


def report(what, times):
    if not times:
        print("%-28s %2d/%d up" % (what, 0, SETUPS), flush=True)
        return
    times = sorted(times)
    p99 = times[min(len(times) - 1, int(round(0.99 * (len(times) - 1))))]
    print("%-28s %2d/%d up, median %5.0f ms, p99 %5.0f ms"
          % (what, len(times), SETUPS, statistics.median(times), p99), flush=True)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    peer = os.path.join(build, "tests/tunnel/peer/velmor-peer")
    stub = os.environ.get("VELMOR_CLOUD_STUB") or os.path.join(ROOT, "tests/tunnel/cloud-stub/velmor_cloud_stub.py")
    if subprocess.run([HARNESS, "check"]).returncode != 0:
        raise SystemExit("the NAT harness cannot run here")
    subprocess.run([HARNESS, "gc"])
    tmp = tempfile.mkdtemp(prefix="udp-setup-bench-")
    print("%d type-4 set-ups each, set-up time-out %d ms:" % (SETUPS, TIMEOUT_MS))
    failed = []
    for loss in LOSSES:
        prefix = "vnt%d-%d" % (os.getpid(), loss)
        stub_proc = None
        try:
            run([HARNESS, "up", prefix, "loss=%d" % loss])
            stub_out = os.path.join(tmp, "stub%d.out" % loss)
            stub_proc = subprocess.Popen(ns(prefix, "inet", [sys.executable, stub, "--listen", CONTROL, "--servers",
                                                             SERVERS, "--log", os.path.join(tmp, "stub%d.log" % loss)]),
                                         stdout=open(stub_out, "w"))
            if not wait_line(stub_out, "listening "):
                raise SystemExit("the stub did not start")
            for what, stream in STREAMS:
                times = setups(prefix, tmp, peer, stream, "%s%d" % (stream[0], loss), failed)
                report("%d %% loss, %s:" % (loss, what), times)
        finally:
            if stub_proc:
                stub_proc.terminate()
                stub_proc.wait()
            subprocess.run([HARNESS, "down", prefix])
    if failed:
        print("outputs of the failed set-ups (a*.out connecting, b*.out listening) and the stub's log in %s: %s"
              % (tmp, " ".join(failed)))
    else:
        subprocess.run(["rm", "-rf", tmp])


if __name__ == "__main__":
    sys.exit(main())
