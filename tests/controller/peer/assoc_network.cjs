// The Z-Wave peer's network for the association, configuration and user-code keywords:
// node 2 a switch with two configuration parameters and two association groups (the package's nodes
// do not answer Association, so a behaviour below does it with the package's Association classes),
// node 3 a keypad door lock with five users, two of them set here.
const { CommandClasses } = require("@zwave-js/core");
const {
  AssociationCCSet, AssociationCCGet, AssociationCCRemove, AssociationCCReport,
  AssociationCCSupportedGroupingsGet, AssociationCCSupportedGroupingsReport,
} = require("@zwave-js/cc/AssociationCC");
const cc = (name, caps) => (caps ? { ccId: CommandClasses[name], ...caps } : CommandClasses[name]);
const common = [cc("Manufacturer Specific"), cc("Version")];
const product = (productType, productId) => ({ manufacturerId: 0x013c, productType, productId });

// Group id -> capacity and members.
const groups = new Map([[1, { max: 5, nodes: [] }], [2, { max: 3, nodes: [] }]]);
const answersAssociation = {
  handleCC(controller, self, received) {
    const report = (groupId) => {
      const g = groups.get(groupId);
      return { action: "sendCC", cc: new AssociationCCReport({ nodeId: controller.ownNodeId, groupId,
        maxNodes: g ? g.max : 0, nodeIds: g ? [...g.nodes] : [], reportsToFollow: 0 }) };
    };
    if (received instanceof AssociationCCSupportedGroupingsGet) {
      return { action: "sendCC", cc: new AssociationCCSupportedGroupingsReport({ nodeId: controller.ownNodeId,
        groupCount: groups.size }) };
    }
    // Group 1 stays silent: the gateway would join a reported lifeline and assign a return route,
    // a request the package's controller cannot parse.
    if (received instanceof AssociationCCGet) return received.groupId === 1 ? { action: "stop" } : report(received.groupId);
    if (received instanceof AssociationCCSet) {
      const g = groups.get(received.groupId);
      for (const id of received.nodeIds) if (g && !g.nodes.includes(id) && g.nodes.length < g.max) g.nodes.push(id);
      console.log(`association group ${received.groupId} ${JSON.stringify(g ? g.nodes : [])}`);
      return { action: "stop" };
    }
    if (received instanceof AssociationCCRemove) {
      const g = groups.get(received.groupId);
      if (g) g.nodes = g.nodes.filter((id) => !(received.nodeIds || []).includes(id));
      console.log(`association group ${received.groupId} ${JSON.stringify(g ? g.nodes : [])}`);
      return { action: "stop" };
    }
    return undefined;
  },
};

// The lock's users before the gateway changes any (the package keeps them in the node's state).
let seeded = false;
const seedsUsers = {
  handleCC(controller, self) {
    if (seeded) return undefined;
    seeded = true;
    self.state.set("UserCode_userIdStatus_1", 1);
    self.state.set("UserCode_userCode_1", "1234");
    self.state.set("UserCode_userIdStatus_2", 1);
    self.state.set("UserCode_userCode_2", "98765");
    return undefined;
  },
};

module.exports.default = {
  nodes: [
    { id: 2, capabilities: { genericDeviceClass: 0x10, specificDeviceClass: 0x01, ...product(0x0005, 0x0001),
      commandClasses: [cc("Binary Switch"), cc("Association"),
        cc("Configuration", { parameters: [
          { "#": 3, valueSize: 1, defaultValue: 5, minValue: 0, maxValue: 100 },
          { "#": 9, valueSize: 2, defaultValue: 300, minValue: 0, maxValue: 1000 }] }),
        ...common] },
      behaviors: [answersAssociation] },
    { id: 3, capabilities: { genericDeviceClass: 0x40, specificDeviceClass: 0x03, ...product(0x0003, 0x0001),
      commandClasses: [cc("Door Lock"), cc("User Code", { numUsers: 5 }), ...common] },
      behaviors: [seedsUsers] },
  ],
};
