// The peer's side of the serial link: how the host's byte stream is cut into what the emulator
// takes as one message each, and the peer process as a host meets it over TCP.
//   NODE_PATH=<install folder>/node_modules node --test zwave-peer.test.cjs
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

// A host on the peer: collects what comes back; `expect(n)` waits for n bytes in all.
async function connect(port) {
  const socket = await new Promise((resolve, reject) => {
    const s = net.connect(port, "127.0.0.1", () => resolve(s));
    s.on("error", reject);
  });
  const host = { socket, bytes: [], closed: false };
  socket.on("data", (d) => host.bytes.push(...d));
  socket.on("close", () => (host.closed = true));
  host.expect = async (n, ms = 5000) => {
    for (let waited = 0; host.bytes.length < n && waited < ms; waited += 10) await new Promise((r) => setTimeout(r, 10));
    return host.bytes.splice(0, n);
  };
  return host;
}

test("the peer answers frames however the host's writes cut them, and outlives a host that does not ACK", async (t) => {
  const peer = await startPeer(t);
  const host = await connect(peer.port);
  t.after(() => host.socket.destroy());
  // GetControllerId's answer: ACK, then SOF, 8, response, 0x20, home id, node id, checksum.
  const idAnswer = (bytes) => bytes[0] === ACK && bytes[1] === 0x01 && bytes[2] === 0x08 && bytes[4] === 0x20;

  host.socket.write(Uint8Array.from(getId.slice(0, 2)));
  await new Promise((r) => setTimeout(r, 50));
  host.socket.write(Uint8Array.from(getId.slice(2)));
  assert.ok(idAnswer(await host.expect(11)), "a frame written in two pieces");

  host.socket.write(Uint8Array.from([ACK, ...getId, ...getId]));
  const both = await host.expect(22);
  assert.ok(idAnswer(both.slice(0, 11)) && idAnswer(both.slice(11)), "an ACK and two frames in one write");
  host.socket.write(Uint8Array.from([ACK, ACK]));

  // Two answers were left without an ACK above only briefly; this one is never ACKed.
  host.socket.write(Uint8Array.from(getId));
  assert.ok(idAnswer(await host.expect(11)));
  await new Promise((r) => setTimeout(r, 1500));
  host.socket.write(Uint8Array.from(getId));
  assert.ok(idAnswer(await host.expect(11)), "answers after an answer the host left without ACK");
  host.socket.write(Uint8Array.from([ACK]));
  assert.equal(peer.child.exitCode, null);
});

test("the peer serves one host at a time and the next once the first has gone", async (t) => {
  const peer = await startPeer(t);
  const first = await connect(peer.port);
  const second = await connect(peer.port);
  for (let i = 0; i < 100 && !second.closed; i++) await new Promise((r) => setTimeout(r, 10));
  assert.ok(second.closed, "a second host is refused");

  first.socket.write(Uint8Array.from(getId));
  assert.equal((await first.expect(11)).length, 11);
  first.socket.write(Uint8Array.from([ACK]));
  first.socket.destroy();
  for (let i = 0; i < 100 && !peer.output().includes("client disconnected"); i++) {
    await new Promise((r) => setTimeout(r, 10));
  }
  const third = await connect(peer.port);
  t.after(() => third.socket.destroy());
  third.socket.write(Uint8Array.from(getId));
  assert.equal((await third.expect(11)).length, 11, "the next host is served");
  third.socket.write(Uint8Array.from([ACK]));
});
