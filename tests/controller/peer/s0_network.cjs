// The Z-Wave peer's network for the S0 tests: node 2 a listening binary switch that lists Security
// and takes Basic and Binary Switch only under S0, as a secure wall switch does. Like a real switch
// (and unlike the bare emulator) it maps Basic onto its switch: a Set of either class sets both.
const { CommandClasses, SecurityClass } = require("@zwave-js/core");
const cc = (name, caps) => (caps ? { ccId: CommandClasses[name], ...caps } : CommandClasses[name]);
const basicFollowsSwitch = {
  handleCC(controller, self, received) {
    let c = received;
    while (c && c.encapsulated) c = c.encapsulated;  // the command inside an S0 encapsulation
    const kind = c && c.constructor.name;
    if (kind !== "BinarySwitchCCSet" && kind !== "BasicCCSet") return undefined;
    const on = c.targetValue > 0;
    self.state.set("Basic_currentValue", on ? 0xff : 0);
    self.state.set("BinarySwitch_currentValue", on);
    return undefined;  // the emulator's own behaviours answer as before
  },
};
module.exports.default = {
  nodes: [
    { id: 2, capabilities: { genericDeviceClass: 0x10, specificDeviceClass: 0x01, manufacturerId: 0x013c,
      productType: 0x0001, productId: 0x0008, securityClasses: new Set([SecurityClass.S0_Legacy]),
      commandClasses: [cc("Security"), cc("Basic", { secure: true }), cc("Binary Switch", { secure: true }),
        cc("Manufacturer Specific"), cc("Version")] }, behaviors: [basicFollowsSwitch] },
  ],
};
