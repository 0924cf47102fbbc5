#!/usr/bin/env python3
"""Benchmark of the push senders, run by hand (build first; no bench option needed):
    bench/push_bench.py [BUILD_DIR] [RUNS]

1. apnsnotify against `openssl s_server` (client certificate required) on 127.0.0.1: RUNS runs, each
   timed from process start to the whole frame received by the server; beside `openssl s_client`
   sending the same frame with the same credentials. Median, p99 and the ratio of the medians.
2. gcmnotify against the tests' loopback HTTPS server beside `curl` posting the same body with the
   same CA and headers: median, p99, ratio.
Everything runs under a temporary DRAVON_ROOT with a PKI made for the run, and is removed at the end.
"""
import os
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

SRC = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SRC, "build"))
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 100
TOKEN = "0123456789abcdef0123456789ABCDEF00ff11ee22dd33cc44bb55aa66997788"
MESSAGE = "Home => Front door opened"
PASS = "4821"


def sh(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def summary(name, times):
    times = sorted(times)
    median = statistics.median(times)
    p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
    print(f"{name:<28} median {median * 1000:7.2f} ms   p99 {p99 * 1000:7.2f} ms   ({len(times)} runs)")
    return median


def compare(name_a, run_a, name_b, run_b):
    """Alternates RUNS runs of the two (each returns its seconds) and prints both and their ratio."""
    a_times, b_times = [], []
    for _ in range(RUNS):
        a_times.append(run_a())
        b_times.append(run_b())
    a, b = summary(name_a, a_times), summary(name_b, b_times)
    print(f"{name_a} / {name_b}: {a / b:.2f}")


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True)
    return time.perf_counter() - start


def make_pki(d):
    sh("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem", "-days", "2", "-subj", "/CN=bench-ca")
    with open(f"{d}/san", "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    for name, cn, rsa in (("server", "localhost", False), ("client", "client", True)):
        if rsa:
            sh("openssl", "genrsa", "-traditional", "-out", f"{d}/{name}.plain", "2048")
            sh("openssl", "rsa", "-in", f"{d}/{name}.plain", "-traditional", "-des3", "-passout", f"pass:{PASS}",
               "-out", f"{d}/{name}.key")
        else:
            sh("openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", f"{d}/{name}.key")
        key = f"{d}/{name}.plain" if rsa else f"{d}/{name}.key"
        sh("openssl", "req", "-new", "-key", key, "-out", f"{d}/{name}.csr", "-subj", f"/CN={cn}")
        extra = [] if rsa else ["-extfile", f"{d}/san"]
        sh("openssl", "x509", "-req", "-in", f"{d}/{name}.csr", "-CA", f"{d}/ca.pem", "-CAkey", f"{d}/ca.key",
           "-CAcreateserial", "-out", f"{d}/{name}.pem", "-days", "2", *extra)


def frame():
    payload = ('{"aps":{"alert":{"body":"%s","action-loc-key":""},"badge":1,"sound":"default"},'
               '"nfmt":"Dravon","nver":"1","uid":"","action":"event.playback","etype":"4"}' % MESSAGE).encode()
    return b"\x00\x00\x20" + bytes.fromhex(TOKEN) + len(payload).to_bytes(2, "big") + payload


def time_until_received(server_out, size, command, stdin=None):
    """Starts `command` and returns the seconds until the server has printed `size` bytes."""
    got = 0
    start = time.perf_counter()
    proc = subprocess.Popen(command, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while got < size:
        ready, _, _ = select.select([server_out], [], [], 10)
        if not ready:
            raise RuntimeError(f"no frame from {command[0]}")
        got += len(os.read(server_out.fileno(), 65536))
    elapsed = time.perf_counter() - start
    proc.wait()
    return elapsed


def bench_apns(root, pki):
    port = free_port()
    server = subprocess.Popen(["openssl", "s_server", "-accept", f"127.0.0.1:{port}", "-quiet", "-cert",
                               f"{pki}/server.pem", "-key", f"{pki}/server.key", "-CAfile", f"{pki}/ca.pem",
                               "-Verify", "1"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        os.makedirs(f"{root}/mnt/DravonData/iosCert")
        shutil.copy(f"{pki}/ca.pem", f"{root}/mnt/DravonData/iosCert/")
        sh("openssl", "rehash", f"{root}/mnt/DravonData/iosCert")
        creds = f"{root}/mnt/DravonData/pushCert"
        os.makedirs(creds, mode=0o700)
        shutil.copy(f"{pki}/client.pem", f"{creds}/apns-cert-1.pem")
        shutil.copy(f"{pki}/client.key", f"{creds}/apns-key-1.pem")
        with open(f"{creds}/apns-passphrase-A", "w") as f:
            f.write(PASS + "\n")
        with open(f"{root}/etc/apnsnotify.conf", "w") as f:
            f.write(f"gateway_host=localhost\ngateway_port={port}\n")
        data = frame()
        with open(f"{root}/frame", "wb") as f:
            f.write(data)
        apns = [f"{BUILD}/connectors/apnsnotify", "me.quorv.enterprise.dravon.home-automation", TOKEN, MESSAGE]
        client = ["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-servername", "localhost",
                  "-verify_hostname", "localhost", "-verify_return_error", "-CAfile", f"{pki}/ca.pem", "-cert",
                  f"{pki}/client.pem", "-key", f"{pki}/client.key", "-pass", f"pass:{PASS}", "-quiet",
                  "-no_ign_eof"]

        def s_client():
            with open(f"{root}/frame", "rb") as stdin:
                return time_until_received(server.stdout, len(data), client, stdin)

        compare("apnsnotify", lambda: time_until_received(server.stdout, len(data), apns), "openssl s_client",
                s_client)
    finally:
        server.kill()
        server.wait()


def bench_gcm(root, pki):
    key = "AIzaSyBench-key-0000000000000000000000"
    creds = f"{root}/mnt/DravonData/pushCert"
    with open(f"{creds}/gcm-key-1", "w") as f:
        f.write(key + "\n")
    os.makedirs(f"{root}/cert")
    shutil.copy(f"{pki}/ca.pem", f"{root}/cert/Equifax_Secure_CA.pem")
    stub = subprocess.Popen([sys.executable, f"{SRC}/tests/connectors/https_stub.py", "--cert", f"{pki}/server.pem",
                             "--key", f"{pki}/server.key", "--port-file", f"{root}/port", "--record",
                             "/dev/null", "--answer", '{"success":1}', "--delay", "0"])
    try:
        while not os.path.exists(f"{root}/port"):
            time.sleep(0.05)
        url = f"https://localhost:{open(f'{root}/port').read()}/gcm/send"
        with open(f"{root}/etc/gcmnotify.conf", "w") as f:
            f.write(f"send_url={url}\n")
        body = '{"registration_ids":["APA91bBenchId"],"data":{"type":0,"message":"%s","payload":[]}}' % MESSAGE
        gcm = [f"{BUILD}/connectors/gcmnotify", "me.quorv.enterprise.dravon.home-automation", "APA91bBenchId", MESSAGE]
        curl = ["curl", "-s", "-o", "/dev/null", "--cacert", f"{pki}/ca.pem", "-H", "Content-Type: application/json",
                "-H", f"Authorization: key={key}", "--data-binary", body, url]
        compare("gcmnotify", lambda: timed(gcm), "curl", lambda: timed(curl))
    finally:
        stub.kill()
        stub.wait()


def main():
    with tempfile.TemporaryDirectory(prefix="dravon-bench-") as root, tempfile.TemporaryDirectory() as pki:
        os.environ["DRAVON_ROOT"] = root
        for d in ("dev", "etc", "tmp"):
            os.makedirs(f"{root}/{d}")
        open(f"{root}/dev/logmsg", "w").close()
        make_pki(pki)
        bench_apns(root, pki)
        bench_gcm(root, pki)


if __name__ == "__main__":
    main()
