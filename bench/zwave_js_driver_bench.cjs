#!/usr/bin/env node
// The zwave-js driver's side of the controller benchmark, in one Node process: against a Z-Wave
// serial port (the zwave-js peer bridged by socat, as bench/controller_peer_bench.sh starts it), the
// same Binary Switch Sets to node 2 (each awaited to its transmit callback) and Binary Switch Get
// round trips, with median, p99 and the process's CPU time per command.
//   NODE_PATH=<folder>/node_modules <folder>/node zwave_js_driver_bench.cjs <serial port> [commands]
"use strict";
const os = require("node:os");
const fs = require("node:fs");
const path = require("node:path");
const { Driver } = require("zwave-js");

const port = process.argv[2];
const rounds = parseInt(process.argv[3] || "200", 10);
const cacheDir = fs.mkdtempSync(path.join(os.tmpdir(), "zwave-js-bench-"));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function report(what, ms, cpuUs) {
  ms.sort((a, b) => a - b);
  console.log(`zwave-js ${what} over ${ms.length}: median ${ms[ms.length >> 1].toFixed(2)} ms, ` +
    `p99 ${ms[Math.floor(ms.length * 0.99)].toFixed(2)} ms, max ${ms[ms.length - 1].toFixed(2)} ms, ` +
    `CPU ${(cpuUs / 1000 / ms.length).toFixed(3)} ms per command`);
}

async function timed(n, fn) {
  const ms = [];
  const cpu0 = process.cpuUsage();
  for (let i = 0; i < n; i++) {
    const t0 = process.hrtime.bigint();
    await fn(i);
    ms.push(Number(process.hrtime.bigint() - t0) / 1e6);
    await sleep(100);  // the node's report after a Set, as the daemon's run waits
  }
  const cpu = process.cpuUsage(cpu0);
  return { ms, cpuUs: cpu.user + cpu.system };
}

(async () => {
  const driver = new Driver(port, {
    logConfig: { enabled: false },
    storage: { cacheDir },
  });
  driver.on("error", (e) => console.error("driver error:", e.message));
  const ready = new Promise((r) => driver.once("driver ready", r));
  await driver.start();
  await ready;
  const node = driver.controller.nodes.get(2);
  if (!node.ready) await new Promise((r) => node.once("ready", r));  // its interview
  await sleep(2000);  // the other nodes' interviews
  const sw = node.commandClasses["Binary Switch"];
  const sets = await timed(rounds, (i) => sw.set(i % 2 === 0));
  const gets = await timed(rounds, () => sw.get());
  report("Binary Switch Set to its transmit callback", sets.ms, sets.cpuUs);
  report("Binary Switch Get round trip", gets.ms, gets.cpuUs);
  await driver.destroy();
  fs.rmSync(cacheDir, { recursive: true, force: true });
  process.exit(0);
})().catch((e) => { console.error(e); process.exit(1); });
