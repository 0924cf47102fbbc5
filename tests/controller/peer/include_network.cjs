// The Z-Wave peer's network for the inclusion test: node 2 a binary switch in the network, and node
// 6, a wall switch that lists Security and takes its switch only under S0, pending inclusion: it
// joins at the next ADD_NODE_TO_NETWORK. The emulator's add-node callbacks without a node (ready,
// node found, protocol done, failed) end after the status byte; a module's carry the node id (the
// new node's at "protocol done") and an empty information length, so they are sent that way.
const { CommandClasses, SecurityClass } = require("@zwave-js/core");
const cc = (name, caps) => (caps ? { ccId: CommandClasses[name], ...caps } : CommandClasses[name]);
const kPending = 6;
const kProtocolDone = 5;

function moduleShaped(frame) {
  if (frame.length !== 7 || frame[3] !== 0x4a) return frame;
  const body = [frame[2], frame[3], frame[4], frame[5], frame[5] === kProtocolDone ? kPending : 0, 0];
  const out = [0x01, body.length + 1, ...body];
  let check = 0xff;
  for (let i = 1; i < out.length; i++) check ^= out[i];
  return Uint8Array.from([...out, check]);
}

module.exports.default = {
  nodes: [{ id: 2, capabilities: { commandClasses: [cc("Binary Switch"), cc("Manufacturer Specific"), cc("Version")] } }],
  onInit(controller) {
    controller.nodePendingInclusion = {
      id: kPending,
      capabilities: { genericDeviceClass: 0x10, specificDeviceClass: 0x01, manufacturerId: 0x013c, productType: 0x0001,
        productId: 0x0008, securityClasses: new Set([SecurityClass.S0_Legacy]),
        commandClasses: [cc("Security"), cc("Basic", { secure: true }), cc("Binary Switch", { secure: true }),
          cc("Manufacturer Specific"), cc("Version")] },
    };
    const send = controller.sendMessageToHost.bind(controller);
    controller.sendMessageToHost = (msg, fromNode) => {
      if (msg.constructor.name === "AddNodeToNetworkRequestStatusReport") {
        const serialize = msg.serialize.bind(msg);
        msg.serialize = async (ctx) => moduleShaped(await serialize(ctx));
      }
      return send(msg, fromNode);
    };
  },
};
