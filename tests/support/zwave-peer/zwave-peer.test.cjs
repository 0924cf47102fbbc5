// The peer's side of the serial link: how the host's byte stream is cut into what the emulator
// takes as one message each, and the peer process as a host meets it over TCP.
//   NODE_PATH=<install folder>/node_modules <install folder>/node --test zwave-peer.test.cjs
"use strict";
const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const net = require("node:net");
const path = require("node:path");
const { test } = require("node:test");
const { HostStreamSplitter } = require("./zwave-peer.cjs");

const ACK = 0x06;
const NAK = 0x15;
const CAN = 0x18;

// A Serial API request frame: SOF, length, type 0, function, payload, checksum.
function request(func, ...payload) {
  const body = [payload.length + 3, 0x00, func, ...payload];
  return [0x01, ...body, body.reduce((x, b) => x ^ b, 0xff)];
}
const getVersion = request(0x15);
const getId = request(0x20);

function split(chunks, timeoutMs = 1000) {
  const out = [];
  const dropped = [];
  const s = new HostStreamSplitter((m) => out.push([...m]), (w) => dropped.push(w), timeoutMs);
  for (const c of chunks) s.push(Uint8Array.from(c));
  return { out, dropped, splitter: s };
}

test("the host's stream is cut into control bytes and whole frames", () => {
  const cases = [
    { name: "control bytes one by one", chunks: [[ACK, NAK, CAN]], want: [[ACK], [NAK], [CAN]], dropped: 0 },
    { name: "a frame in one chunk", chunks: [getVersion], want: [getVersion], dropped: 0 },
    { name: "a frame a byte at a time", chunks: getVersion.map((b) => [b]), want: [getVersion], dropped: 0 },
    { name: "an ACK glued to the next frame", chunks: [[ACK, ...getId]], want: [[ACK], getId], dropped: 0 },
    { name: "two frames and an ACK in one chunk", chunks: [[...getVersion, ...getId, ACK]],
      want: [getVersion, getId, [ACK]], dropped: 0 },
    { name: "a frame cut after its length byte", chunks: [getId.slice(0, 2), getId.slice(2)], want: [getId], dropped: 0 },
    { name: "stray bytes before a frame", chunks: [[0x00, 0xff, ...getId]], want: [getId], dropped: 2 },
    { name: "a frame start whose length holds nothing", chunks: [[0x01, 0x00, ...getId]], want: [getId], dropped: 2 },
  ];
  for (const c of cases) {
    const { out, dropped, splitter } = split(c.chunks);
    splitter.stop();
    assert.deepEqual(out, c.want, c.name);
    assert.equal(dropped.length, c.dropped, c.name);
  }
});

test("an unfinished frame is dropped after the frame time-out, and the next frame goes through", async () => {
  const { out, dropped, splitter } = split([getId.slice(0, 3)], 50);
  await new Promise((r) => setTimeout(r, 150));
  splitter.push(Uint8Array.from(getVersion));
  splitter.stop();
  assert.deepEqual(out, [getVersion]);
  assert.equal(dropped.length, 1);
});

// The peer process on a free loopback port, with its standard network.
async function startPeer(t) {
  const port = await new Promise((resolve) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
  const child = spawn(process.execPath, [path.join(__dirname, "zwave-peer.cjs"), "--port", String(port)], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  t.after(() => child.kill());
  let output = "";
  child.stderr.on("data", (d) => (output += d));
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the peer did not say ready: ${output}`)), 60000);
    child.stdout.on("data", (d) => {
      output += d;
      if (output.includes("ready")) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.on("exit", (code) => reject(new Error(`the peer ended (${code}): ${output}`)));
  });
  return { port, child, output: () => output };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A host on the peer: collects what comes back; `expect(n)` waits for n bytes in all, `next()` for
// the next control byte or whole frame (null when none comes in time).
async function connect(port) {
  const socket = await new Promise((resolve, reject) => {
    const s = net.connect(port, "127.0.0.1", () => resolve(s));
    s.on("error", reject);
  });
  const host = { socket, bytes: [], closed: false };
  socket.on("data", (d) => host.bytes.push(...d));
  socket.on("close", () => (host.closed = true));
  host.write = (bytes) => socket.write(Uint8Array.from(bytes));
  host.expect = async (n, ms = 5000) => {
    for (let waited = 0; host.bytes.length < n && waited < ms; waited += 10) await sleep(10);
    return host.bytes.splice(0, n);
  };
  host.next = async (ms = 5000) => {
    for (let waited = 0; waited <= ms; waited += 10) {
      const b = host.bytes;
      if (b.length && b[0] !== 0x01) return b.splice(0, 1);
      if (b.length >= 2 && b.length >= b[1] + 2) return b.splice(0, b[1] + 2);
      await sleep(10);
    }
    return null;
  };
  return host;
}

test("the peer answers frames however the host's writes cut them", async (t) => {
  const peer = await startPeer(t);
  const host = await connect(peer.port);
  t.after(() => host.socket.destroy());
  // GetControllerId's answer: ACK, then SOF, 8, response, 0x20, home id, node id, checksum.
  const idAnswer = (bytes) => bytes[0] === ACK && bytes[1] === 0x01 && bytes[2] === 0x08 && bytes[4] === 0x20;

  host.write(getId.slice(0, 2));
  await sleep(50);
  host.write(getId.slice(2));
  assert.ok(idAnswer(await host.expect(11)), "a frame written in two pieces");

  host.write([ACK, ...getId, ...getId]);
  const both = await host.expect(22);
  assert.ok(idAnswer(both.slice(0, 11)) && idAnswer(both.slice(11)), "an ACK and two frames in one write");
  host.write([ACK, ACK]);

  // Get Library, which the emulator itself leaves unanswered: static controller (1).
  host.write(request(0xbd));
  assert.deepEqual(await host.expect(6), [ACK, 0x01, 0x04, 0x01, 0xbd, 0x01]);
  assert.deepEqual(await host.expect(1), [0x04 ^ 0x01 ^ 0xbd ^ 0x01 ^ 0xff]);
  host.write([ACK]);
});

test("a Send Data answer the host leaves without ACK does not stop the peer sending", async (t) => {
  const peer = await startPeer(t);
  const host = await connect(peer.port);
  t.after(() => host.socket.destroy());
  // Send Data to node 2: Basic Get, ACK and auto-route, with a callback id.
  const sendData = (callbackId) => request(0x13, 2, 2, 0x20, 0x02, 0x25, callbackId);
  const isCallback = (f, id) => f && f[0] === 0x01 && f[2] === 0x00 && f[3] === 0x13 && f[4] === id;
  // Takes frames, ACKing each, until one matches; null when none does in time.
  const until = async (match, ms = 5000) => {
    for (let f = await host.next(ms); f; f = await host.next(ms)) {
      if (f[0] === 0x01) host.write([ACK]);
      if (match(f)) return f;
    }
    return null;
  };

  host.write(sendData(1));
  assert.deepEqual(await host.next(), [ACK]);
  const response = await host.next();
  assert.ok(response && response[2] === 0x01 && response[3] === 0x13, `response ${response}`);
  // Left without ACK: the callback still comes once the peer has waited for it.
  assert.ok(await until((f) => isCallback(f, 1)), "the first callback");
  await sleep(300);
  host.bytes.length = 0;

  host.write(sendData(2));
  assert.ok(await until((f) => isCallback(f, 2)), "the next Send Data is carried out");
  assert.match(peer.output(), /did not respond with an ACK.*going on/);
  assert.equal(peer.child.exitCode, null);
});

test("a rejection in the emulator is logged with its origin and the peer goes on", async (t) => {
  const peer = await startPeer(t);
  const host = await connect(peer.port);
  t.after(() => host.socket.destroy());
  host.write(getId);
  assert.deepEqual(await host.next(), [ACK]);
  assert.ok(await host.next(), "the answer");
  host.write([0x18]);  // CAN instead of the answer's ACK: the emulator rejects it, unhandled
  for (let i = 0; i < 300 && !peer.output().includes("unhandled rejection"); i++) await sleep(10);
  assert.match(peer.output(), /unhandled rejection: Error: .*CAN[^]*\n +at /);
  host.bytes.length = 0;
  host.write(getId);
  assert.equal((await host.expect(11)).length, 11, "the next request is answered");
  host.write([ACK]);
  assert.equal(peer.child.exitCode, null);
});

test("the peer serves one host at a time and the next once the first has gone", async (t) => {
  const peer = await startPeer(t);
  const first = await connect(peer.port);
  const second = await connect(peer.port);
  for (let i = 0; i < 100 && !second.closed; i++) await sleep(10);
  assert.ok(second.closed, "a second host is refused");

  first.write(getId);
  assert.equal((await first.expect(11)).length, 11);
  first.write([ACK]);
  first.socket.destroy();
  for (let i = 0; i < 100 && !peer.output().includes("client disconnected"); i++) {
    await sleep(10);
  }
  const third = await connect(peer.port);
  t.after(() => third.socket.destroy());
  third.write(getId);
  assert.equal((await third.expect(11)).length, 11, "the next host is served");
  third.write([ACK]);
});
