#!/usr/bin/env node
// The Z-Wave test peer: zwave-js's controller and node emulator, served to one client at a time on
// 127.0.0.1 as a Serial API byte stream (no service announcement). The network comes from FILE
// (default: network.cjs beside this file), a module whose `default` export holds the emulator's
// `controller`, `nodes` and `onInit`. Prints a line with "ready" once it listens.
//   NODE_PATH=<install folder>/node_modules <install folder>/node zwave-peer.cjs --port N [--config FILE]
"use strict";
const net = require("node:net");
const path = require("node:path");
const { Faucet, Message, MessageHeaders, MessageType, ZWaveSerialFrameType } = require("@zwave-js/serial");
const { createAndOpenMockedZWaveSerialPort } = require("@zwave-js/serial/mock");
const { MockController, MockNode } = require("@zwave-js/testing");
const { createDefaultMockControllerBehaviors, createDefaultMockNodeBehaviors } = require("zwave-js/Testing");

const kSof = 0x01;
const kControl = new Set([MessageHeaders.ACK, MessageHeaders.NAK, MessageHeaders.CAN]);
// A module drops a frame whose remaining bytes do not follow within this time.
const kFrameTimeoutMs = 1500;

function usage(why) {
  console.error(`zwave-peer: ${why}\nusage: zwave-peer.cjs --port N [--config FILE]`);
  process.exit(2);
}

function parseArgs(argv) {
  const opts = { port: undefined, config: path.join(__dirname, "network.cjs") };
  for (let i = 0; i < argv.length; i++) {
    const value = argv[i + 1];
    if (argv[i] === "--port") {
      opts.port = Number(value);
      if (!Number.isInteger(opts.port) || opts.port < 1 || opts.port > 65535) usage(`bad port "${value}"`);
      i++;
    } else if (argv[i] === "--config") {
      if (!value) usage("--config needs a file");
      opts.config = path.resolve(value);
      i++;
    } else {
      usage(`unknown argument "${argv[i]}"`);
    }
  }
  if (opts.port === undefined) usage("--port is required");
  return opts;
}

function loadNetwork(file) {
  const exported = require(file);
  return exported.default ?? exported;
}

// Splits the host's byte stream into what the emulator takes as one message each: a control byte
// (ACK, NAK, CAN) or a whole Serial API frame (SOF, length, length bytes). Other bytes, a frame
// whose length cannot hold type, function and checksum, and a frame left unfinished too long are
// dropped, as a module does, so the stream finds the next frame.
class HostStreamSplitter {
  constructor(deliver, log, timeoutMs = kFrameTimeoutMs) {
    this.deliver = deliver;
    this.log = log;
    this.timeoutMs = timeoutMs;
    this.pending = Buffer.alloc(0);
    this.timer = undefined;
  }

  push(data) {
    this.pending = this.pending.length ? Buffer.concat([this.pending, data]) : Buffer.from(data);
    let at = 0;
    while (at < this.pending.length) {
      const first = this.pending[at];
      if (kControl.has(first)) {
        this.deliver(Uint8Array.of(first));
        at += 1;
      } else if (first !== kSof) {
        this.log(`dropped stray byte 0x${first.toString(16).padStart(2, "0")}`);
        at += 1;
      } else if (at + 1 >= this.pending.length) {
        break;
      } else if (this.pending[at + 1] < 3) {
        this.log(`dropped a frame start with length ${this.pending[at + 1]}`);
        at += 1;
      } else {
        const size = this.pending[at + 1] + 2;
        if (at + size > this.pending.length) break;
        this.deliver(Uint8Array.from(this.pending.subarray(at, at + size)));
        at += size;
      }
    }
    this.pending = this.pending.subarray(at);
    this.armTimer();
  }

  armTimer() {
    clearTimeout(this.timer);
    this.timer = undefined;
    if (!this.pending.length) return;
    this.timer = setTimeout(() => {
      this.log(`dropped an unfinished frame of ${this.pending.length} bytes`);
      this.pending = Buffer.alloc(0);
      this.timer = undefined;
    }, this.timeoutMs);
    this.timer.unref();
  }

  stop() {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.pending = Buffer.alloc(0);
  }
}

// A module answers Get Library with its library type; the emulator has no handler for it and leaves
// the host waiting.
const kGetLibrary = 0xbd;
const respondToGetLibrary = {
  async onHostMessage(controller, msg) {
    if (msg.functionType !== kGetLibrary || msg.type !== MessageType.Request) return false;
    await controller.sendMessageToHost(
      new Message({
        type: MessageType.Response,
        functionType: kGetLibrary,
        payload: Uint8Array.of(controller.capabilities.controllerType),
      }),
    );
    return true;
  },
};

async function createEmulator(network) {
  const { serial, port: mockPort } = await createAndOpenMockedZWaveSerialPort();
  const controller = await MockController.create({
    homeId: 0x7e570001,
    ownNodeId: 1,
    ...network.controller,
    mockPort,
    serial,
  });
  // A frame the host leaves without ACK fails the emulator's step that sent it, and a failed send
  // step never returns the emulator to idle: every later Send Data is refused. A module carries
  // on after its retransmissions; so does the peer, saying so.
  const expectHostACK = controller.expectHostACK.bind(controller);
  controller.expectHostACK = (timeout, errorMessage) =>
    expectHostACK(timeout, errorMessage).catch((e) => console.error(`zwave-peer: ${e.message} (going on)`));
  controller.defineBehavior(...createDefaultMockControllerBehaviors(), respondToGetLibrary);
  if (network.controller?.behaviors) controller.defineBehavior(...network.controller.behaviors);
  const nodes = [];
  for (const options of network.nodes ?? []) {
    const node = await MockNode.create({ ...options, controller });
    controller.addNode(node);
    node.defineBehavior(...createDefaultMockNodeBehaviors());
    if (options.behaviors) node.defineBehavior(...options.behaviors);
    nodes.push(node);
  }
  if (typeof network.onInit === "function") network.onInit(controller, nodes);
  return { serial, controller };
}

// The first message the emulator handles loads and compiles much of it, a tenth of a second or
// more, longer than a host's probe of a new port may wait: one exchange before listening pays it.
async function warmUp(serial, faucet) {
  await new Promise((resolve) => {
    const timer = setTimeout(resolve, 10000);
    faucet.connect(new WritableStream({
      write(frame) {
        if (frame.type !== ZWaveSerialFrameType.SerialAPI || typeof frame.data === "number") return;
        clearTimeout(timer);
        serial.writeAsync(Uint8Array.of(MessageHeaders.ACK)).then(resolve, resolve);
      },
    }));
    void serial.writeAsync(Uint8Array.of(kSof, 0x03, 0x00, 0x15, 0xe9)).catch((e) => {  // Get Version
      console.error(`zwave-peer: warm-up: ${e && e.message}`);
      resolve();
    });
  });
  faucet.disconnect();
}

async function main() {
  // The emulator rejects, unhandled, on what a module would only give up on (a CAN from the host,
  // a Send Data while it is sending): the peer logs the rejection with where it came from and goes
  // on serving.
  process.on("unhandledRejection", (e) => console.error(`zwave-peer: unhandled rejection: ${e && e.stack ? e.stack : e}`));
  const opts = parseArgs(process.argv.slice(2));
  const { serial } = await createEmulator(loadNetwork(opts.config));
  // The emulator's output, parsed into frames and control bytes, goes to the connected host.
  const faucet = new Faucet(serial.readable);
  await warmUp(serial, faucet);
  let busy = false;
  const server = net.createServer({ noDelay: true }, (socket) => {
    if (busy) {
      console.error("zwave-peer: refused a second client");
      socket.destroy();
      return;
    }
    busy = true;
    console.log("client connected");
    let writes = Promise.resolve();
    const splitter = new HostStreamSplitter(
      (message) => {
        writes = writes.then(() => serial.writeAsync(message)).catch((e) => {
          console.error(`zwave-peer: the emulator refused a message: ${e && e.message}`);
        });
      },
      (what) => console.error(`zwave-peer: ${what}`),
    );
    const toHost = new WritableStream({
      write(frame) {
        if (frame.type !== ZWaveSerialFrameType.SerialAPI || socket.destroyed) return;
        socket.write(typeof frame.data === "number" ? Uint8Array.of(frame.data) : frame.data);
      },
    });
    faucet.connect(toHost);
    socket.on("data", (chunk) => splitter.push(chunk));
    socket.on("error", (e) => console.error(`zwave-peer: client: ${e.message}`));
    socket.on("close", () => {
      splitter.stop();
      faucet.disconnect();
      void toHost.close().catch((e) => console.error(`zwave-peer: closing the host's stream: ${e && e.message}`));
      busy = false;
      console.log("client disconnected");
    });
  });
  server.on("error", (e) => {
    console.error(`zwave-peer: cannot listen on 127.0.0.1:${opts.port}: ${e.message}`);
    process.exit(1);
  });
  server.listen({ host: "127.0.0.1", port: opts.port }, () => {
    console.log(`zwave-peer ready on 127.0.0.1:${opts.port}`);
  });
}

if (require.main === module) {
  main().catch((e) => {
    console.error(`zwave-peer: ${e && e.stack ? e.stack : e}`);
    process.exit(1);
  });
}

module.exports = { HostStreamSplitter };
