// The Z-Wave peer's network for the tests against it: the nodes of the standard network (2 binary
// switch, 3 dimmer, 4 temperature sensor with meter, 5 sleeping door sensor) with device classes and
// manufacturer data as real devices of those kinds report them; the binary switch answers Basic as
// real switches do, and both switches report their new state after a Set.
const { CommandClasses } = require("@zwave-js/core");
const { BinarySwitchCCReport } = require("@zwave-js/cc/BinarySwitchCC");
const { MultilevelSwitchCCReport } = require("@zwave-js/cc/MultilevelSwitchCC");
const { createMockZWaveRequestFrame } = require("@zwave-js/testing");
const cc = (name, caps) => (caps ? { ccId: CommandClasses[name], ...caps } : CommandClasses[name]);
const common = [cc("Manufacturer Specific"), cc("Version")];
const product = (productType, productId) => ({ manufacturerId: 0x013c, productType, productId });
// A node's unsolicited report; one the emulator could not deliver is logged, not dropped silently.
const report = (self, command) =>
  self.sendToController(createMockZWaveRequestFrame(command, { ackRequested: false }))
    .catch((e) => console.error(`zwave-peer: node ${self.id}: report not sent: ${e && e.message ? e.message : e}`));
// A real binary switch maps Basic onto its switch and reports a change to its lifeline, the
// controller; the emulator does neither, so node 2 gets both: a Set of either class sets both
// states, Basic Get reports the switch, and the new state follows a Set as a Binary Switch Report.
const basicFollowsSwitch = {
  handleCC(controller, self, cc) {
    const kind = cc.constructor.name;
    if (kind !== "BinarySwitchCCSet" && kind !== "BasicCCSet") return undefined;
    const on = cc.targetValue > 0;  // true or a level
    self.state.set("Basic_currentValue", on ? 0xff : 0);
    self.state.set("BinarySwitch_currentValue", on);
    setTimeout(() => {
      report(self, new BinarySwitchCCReport({ nodeId: controller.ownNodeId, currentValue: on }));
    }, 100).unref();
    return undefined;  // the emulator's own behaviours answer as before
  },
};
// A real dimmer reports its new level to its lifeline after a Set; the emulator only takes it.
const dimmerReportsItsLevel = {
  handleCC(controller, self, cc) {
    if (cc.constructor.name !== "MultilevelSwitchCCSet") return undefined;
    const level = Math.min(cc.targetValue, 99);  // 0xFF asks for the last level: reported as full
    setTimeout(() => {
      report(self, new MultilevelSwitchCCReport({ nodeId: controller.ownNodeId, currentValue: level, targetValue: level }));
    }, 100).unref();
    return undefined;  // the emulator's own behaviour sets the level and answers
  },
};
module.exports.default = {
  nodes: [
    { id: 2, capabilities: { genericDeviceClass: 0x10, specificDeviceClass: 0x01, ...product(0x0001, 0x0008),
      commandClasses: [cc("Binary Switch"), ...common] }, behaviors: [basicFollowsSwitch] },
    { id: 3, capabilities: { genericDeviceClass: 0x11, specificDeviceClass: 0x01, ...product(0x0005, 0x000b),
      commandClasses: [cc("Multilevel Switch"), ...common] }, behaviors: [dimmerReportsItsLevel] },
    { id: 4, capabilities: { genericDeviceClass: 0x21, specificDeviceClass: 0x01, ...product(0x0002, 0x001b),
      commandClasses: [
        cc("Multilevel Sensor", { sensors: { 1: { supportedScales: [0] } }, getValue: () => 21.5 }),
        cc("Meter", { meterType: 1, supportedScales: [0, 2], supportedRateTypes: [1], supportsReset: true,
          getValue: (scale) => (scale === 2 ? 60 : 12.5) }),
        ...common] } },
    { id: 5, capabilities: { isListening: false, genericDeviceClass: 0x20, specificDeviceClass: 0x01,
      ...product(0x0002, 0x0019),
      commandClasses: [cc("Binary Sensor", { supportedSensorTypes: [10] }), cc("Battery"), cc("Wake Up"), ...common] } },
  ],
};
