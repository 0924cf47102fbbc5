// The Z-Wave peer's network for the report families and the gateway's own command classes:
// node 2 a temperature sensor with an energy meter (Meter version 3, Multilevel Sensor version 5),
// node 3 a motion sensor that notifies, node 4 a keypad door lock with two user codes, node 5 a
// controller-like node that asks the gateway about itself and prints what it decodes.
const { CommandClasses } = require("@zwave-js/core");
const { MultilevelSensorCCReport } = require("@zwave-js/cc/MultilevelSensorCC");
const { NotificationCCReport } = require("@zwave-js/cc/NotificationCC");
const { VersionCCGet } = require("@zwave-js/cc/VersionCC");
const { ManufacturerSpecificCCGet } = require("@zwave-js/cc/ManufacturerSpecificCC");
const { ZWavePlusCCGet } = require("@zwave-js/cc/ZWavePlusCC");
const { AssociationGroupInfoCCNameGet } = require("@zwave-js/cc/AssociationGroupInfoCC");
const { AssociationCCSet, AssociationCCGet } = require("@zwave-js/cc/AssociationCC");
const { createMockZWaveRequestFrame } = require("@zwave-js/testing");
const cc = (name, caps) => (caps ? { ccId: CommandClasses[name], ...caps } : CommandClasses[name]);
const common = [cc("Manufacturer Specific"), cc("Version")];
const product = (productType, productId) => ({ manufacturerId: 0x013c, productType, productId });
const send = (controller, self, command) =>
  self.sendToController(createMockZWaveRequestFrame(command, { ackRequested: false }))
    .catch((e) => console.error(`zwave-peer: node ${self.id}: report not sent: ${e && e.message ? e.message : e}`));

// A real multi-sensor reports its temperature by itself; here it follows the gateway's Meter Get.
const reportsTemperature = {
  handleCC(controller, self, received) {
    if (received.constructor.name !== "MeterCCGet") return undefined;
    setTimeout(() => send(controller, self, new MultilevelSensorCCReport({
      nodeId: controller.ownNodeId, type: 1, scale: 0, value: 21.5 })), 300).unref();
    return undefined;
  },
};

// Motion detected (Home Security, event 7) every 3 s once the gateway has spoken to the node.
let notifying = false;
const notifiesMotion = {
  handleCC(controller, self) {
    if (notifying) return undefined;
    notifying = true;
    setInterval(() => send(controller, self, new NotificationCCReport({
      nodeId: controller.ownNodeId, notificationType: 7, notificationEvent: 7 })), 3000).unref();
    return undefined;
  },
};

// Once interviewed, the node asks the gateway about itself, then prints each answer as decoded.
const answers = {
  VersionCCReport: (c) => ({ libraryType: c.libraryType, protocolVersion: c.protocolVersion,
    firmwareVersions: c.firmwareVersions, hardwareVersion: c.hardwareVersion }),
  ManufacturerSpecificCCReport: (c) => ({ manufacturerId: c.manufacturerId, productType: c.productType,
    productId: c.productId }),
  ZWavePlusCCReport: (c) => ({ zwavePlusVersion: c.zwavePlusVersion, roleType: c.roleType, nodeType: c.nodeType,
    installerIcon: c.installerIcon, userIcon: c.userIcon }),
  AssociationGroupInfoCCNameReport: (c) => ({ groupId: c.groupId, name: c.name }),
  AssociationCCReport: (c) => ({ groupId: c.groupId, maxNodes: c.maxNodes, nodeIds: c.nodeIds,
    reportsToFollow: c.reportsToFollow }),
};
let asked = false;
const asksTheGateway = {
  handleCC(controller, self, received) {
    const kind = received.constructor.name;
    if (answers[kind]) {
      console.log(`gateway answered ${kind} ${JSON.stringify(answers[kind](received))}`);
      return { action: "stop" };
    }
    if (kind !== "ManufacturerSpecificCCGet" || asked) return undefined;
    asked = true;
    const nodeId = controller.ownNodeId;
    const questions = [
      new VersionCCGet({ nodeId }),
      new ManufacturerSpecificCCGet({ nodeId }),
      new ZWavePlusCCGet({ nodeId }),
      new AssociationGroupInfoCCNameGet({ nodeId, groupId: 1 }),
      new AssociationCCSet({ nodeId, groupId: 1, nodeIds: [self.id] }),
      new AssociationCCGet({ nodeId, groupId: 1 }),
    ];
    questions.forEach((q, i) => setTimeout(() => send(controller, self, q), 1000 + 700 * i).unref());
    return undefined;
  },
};

module.exports.default = {
  nodes: [
    { id: 2, capabilities: { genericDeviceClass: 0x21, specificDeviceClass: 0x01, ...product(0x0002, 0x001b),
      commandClasses: [
        cc("Multilevel Sensor", { version: 5, sensors: { 1: { supportedScales: [0] } }, getValue: () => 21.5 }),
        cc("Meter", { version: 3, meterType: 1, supportedScales: [0, 2], supportedRateTypes: [1],
          supportsReset: true, getValue: (scale) => (scale === 2 ? 60 : 12.5) }),
        ...common] }, behaviors: [reportsTemperature] },
    { id: 3, capabilities: { genericDeviceClass: 0x07, specificDeviceClass: 0x01, ...product(0x0007, 0x0001),
      commandClasses: [cc("Notification", { version: 3, notificationTypesAndEvents: { 7: [7] } }), ...common] },
      behaviors: [notifiesMotion] },
    { id: 4, capabilities: { genericDeviceClass: 0x40, specificDeviceClass: 0x03, ...product(0x0003, 0x0001),
      commandClasses: [cc("Door Lock"), cc("User Code", { numUsers: 2 }), ...common] } },
    { id: 5, capabilities: { genericDeviceClass: 0x02, specificDeviceClass: 0x01, ...product(0x0004, 0x0001),
      commandClasses: [...common] }, behaviors: [asksTheGateway] },
  ],
};
