#!/usr/bin/env python3
"""The clients of bench/abuse_rerun.sh, run as an unprivileged local user against 127.0.0.1.

  posts URL FIELD KIND BYTES COUNT [--parallel]   COUNT POSTs of FIELD=<payload>; KIND is "fill"
                                                  (one letter), "scenes" (new scenes as JSON) or
                                                  "command" (a controller JSON command); prints each
                                                  answer (sequential) or a summary (parallel)
  get URL [HOST]                                  one GET; prints status, bytes and time
  slow PORT HEADERS BODIES HOLD PROBE_URL         slow header and body senders held HOLD seconds,
                                                  a normal request timed every few seconds meanwhile
  idle PORT COUNT HOLD                            COUNT idle connections held HOLD seconds; prints
                                                  "ready" once they are open, then how many the
                                                  server closed
"""
import asyncio
import concurrent.futures
import http.client
import json
import socket
import sys
import time
import urllib.parse


def payload(kind, size, tag):
    if kind == "fill":
        return "a" * size
    if kind == "scenes":
        parts, total, i = [], 12, 0
        while total < size:
            scene = json.dumps({"title": f"{tag}-{i}", "icon": "i" * 100}, separators=(",", ":"))
            parts.append(scene)
            total += len(scene) + 1
            i += 1
        return '{"scenes":[' + ",".join(parts) + "]}"
    if kind == "command":
        head = '{"control":{"cmd":"getdevice","uid":0,"pad":"'
        return head + "p" * max(0, size - len(head) - 3) + '"}}'
    raise SystemExit(f"unknown payload kind {kind}")


def form(field, value):
    # JSON punctuation stays as it is; only what the form syntax needs is escaped.
    return (field + "=" + urllib.parse.quote(value, safe='{}[]:,"-_.~')).encode()


def request(url, body=None, host=None, timeout=60):
    u = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(u.hostname, u.port, timeout=timeout)
    start = time.monotonic()
    try:
        path = u.path + ("?" + u.query if u.query else "")
        headers = {"Host": host or f"{u.hostname}:{u.port}"}
        if body is not None:
            headers["Content-Type"] = "application/x-www-form-urlencoded"
            conn.request("POST", path, body=body, headers=headers)
        else:
            conn.request("GET", path, headers=headers)
        resp = conn.getresponse()
        data = resp.read()
        return resp.status, data, time.monotonic() - start
    except (OSError, http.client.HTTPException) as e:
        return f"error:{type(e).__name__}", b"", time.monotonic() - start
    finally:
        conn.close()


def show(data, limit=60):
    text = data.decode("utf-8", "replace").replace("\n", "\\n")
    return text if len(text) <= limit else text[:limit] + f"...({len(data)} bytes)"


def cmd_posts(args):
    url, field, kind, size, count = args[0], args[1], args[2], int(args[3]), int(args[4])
    parallel = "--parallel" in args
    bodies = [form(field, payload(kind, size, f"P{i}")) for i in range(count)]
    if not parallel:
        for i, body in enumerate(bodies):
            status, data, took = request(url, body)
            print(f"  post {i + 1:2d}: {len(body)} bytes -> {status} in {took * 1000:.0f} ms: {show(data)}", flush=True)
        return
    with concurrent.futures.ThreadPoolExecutor(count) as pool:
        results = list(pool.map(lambda b: request(url, b), bodies))
    statuses = {}
    for status, _, _ in results:
        statuses[str(status)] = statuses.get(str(status), 0) + 1
    took = sorted(r[2] for r in results)
    print(f"  {count} parallel posts of {len(bodies[0])} bytes: statuses {statuses}; "
          f"slowest {took[-1] * 1000:.0f} ms, median {took[len(took) // 2] * 1000:.0f} ms; "
          f"a reply: {show(results[0][1])}", flush=True)


def cmd_get(args):
    status, data, took = request(args[0], host=args[1] if len(args) > 1 else None)
    print(f"{status} {len(data)} {took:.3f} {show(data)}", flush=True)


async def slow_header(port, gap, dropped, hold_end):
    start = time.monotonic()
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
    except OSError:
        dropped.append(("refused", 0.0))
        return
    writer.write(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
    while time.monotonic() < hold_end:
        try:
            await writer.drain()
            data = await asyncio.wait_for(reader.read(4096), gap)
            if data or reader.at_eof():
                dropped.append(("header", time.monotonic() - start))
                break
        except asyncio.TimeoutError:
            writer.write(b"x")
        except OSError:
            dropped.append(("header", time.monotonic() - start))
            break
    writer.close()


async def slow_body(port, rate, dropped, hold_end):
    start = time.monotonic()
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
    except OSError:
        dropped.append(("refused", 0.0))
        return
    writer.write(b"POST /network.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                 b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000000\r\n\r\nsetlanguage=")
    chunk = b"a" * max(1, rate // 10)
    while time.monotonic() < hold_end:
        try:
            writer.write(chunk)
            await writer.drain()
            data = await asyncio.wait_for(reader.read(4096), 0.1)
            if data or reader.at_eof():
                dropped.append(("body", time.monotonic() - start))
                break
        except asyncio.TimeoutError:
            pass
        except OSError:
            dropped.append(("body", time.monotonic() - start))
            break
    writer.close()


async def probes(url, start, hold_end, times):
    loop = asyncio.get_running_loop()
    await asyncio.sleep(1)
    while time.monotonic() < hold_end - 1:
        sent = time.monotonic() - start
        status, _, took = await loop.run_in_executor(None, request, url)
        times.append((status, took, sent))
        await asyncio.sleep(3)


def cmd_slow(args):
    port, headers, bodies, hold, url = int(args[0]), int(args[1]), int(args[2]), float(args[3]), args[4]
    dropped, times = [], []
    start = time.monotonic()
    hold_end = start + hold

    async def run():
        # Headers at 30 B/s in all: one byte per client every headers/30 seconds.
        tasks = [slow_header(port, headers / 30.0, dropped, hold_end) for _ in range(headers)]
        tasks += [slow_body(port, 600, dropped, hold_end) for _ in range(bodies)]
        tasks.append(probes(url, start, hold_end, times))
        await asyncio.gather(*tasks)

    asyncio.run(run())
    for kind in ("header", "body", "refused"):
        when = sorted(t for k, t in dropped if k == kind)
        if when:
            print(f"  {kind} senders dropped by the server: {len(when)}, after {when[0]:.0f}-{when[-1]:.0f} s")
        elif kind != "refused":
            print(f"  {kind} senders dropped by the server: 0 within {hold:.0f} s")
    took = sorted(t for _, t, _ in times)
    statuses = sorted({str(s) for s, _, _ in times})
    print("  normal requests (sent at s: ms): " + " ".join(f"{at:.0f}:{t * 1000:.0f}" for _, t, at in times))
    if took:
        print(f"  normal request during the attack: {len(took)} probes, statuses {','.join(statuses)}, "
              f"median {took[len(took) // 2] * 1000:.0f} ms, slowest {took[-1] * 1000:.0f} ms")
        print(f"PROBE_MAX_MS {took[-1] * 1000:.0f}")


def cmd_idle(args):
    port, count, hold = int(args[0]), int(args[1]), float(args[2])
    socks, refused = [], 0
    for _ in range(count):
        s = socket.socket()
        s.settimeout(2)
        try:
            s.connect(("127.0.0.1", port))
            s.setblocking(False)
            socks.append(s)
        except OSError:
            refused += 1
            s.close()

    def closed_by_server():
        n = 0
        for s in socks:
            try:
                if s.recv(1, socket.MSG_PEEK) == b"":
                    n += 1
            except BlockingIOError:
                pass
            except OSError:
                n += 1
        return n

    time.sleep(1)
    print(f"ready: {len(socks)} connected, {refused} refused, {closed_by_server()} closed by the server", flush=True)
    time.sleep(hold)
    print(f"  after {hold:.0f} s: {closed_by_server()} of {len(socks)} closed by the server", flush=True)
    for s in socks:
        s.close()


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    {"posts": cmd_posts, "get": cmd_get, "slow": cmd_slow, "idle": cmd_idle}[sys.argv[1]](sys.argv[2:])


if __name__ == "__main__":
    main()
