// The node procedures: the module's bring-up, the interview of a node that joined the network (or
// that the module lists without a device record), the association set-up it does, the state query
// of a device, and the removal of a device. The job workers and the JSON commands run them; each
// request blocks until the module, and for a Get the node's report, answers.
#pragma once

#include <cstdint>

#include "link/frame.h"
#include "model/records.h"

// The module's start-up queries; blocks on each answer (extra job worker).
void InitZWaveDongle(RFDongle* module);
// The module's answers to them (serial thread, from the receive dispatch): version and node list,
// controller capabilities, Serial API version, home id and own node id.
void HandleModuleVer(RFDongle* module, UartPacket* packet);
void HandleControllerCapabilities(RFDongle* module, UartPacket* packet);
void HandleSerialApiVer(RFDongle* module, UartPacket* packet);
void HandleMemoryGetId(RFDongle* module, UartPacket* packet);

// The network procedures as the module reports them (serial thread, from the receive dispatch):
// node information, add and remove node, learn mode, network update, failed-node replacement and
// the module's power level that another node asked for.
void HandleNodeProtocolInfo(RFDongle* module, UartPacket* packet);
void HandleApplicationUpdate(RFDongle* module, UartPacket* packet);
void HandleAddOrRemoveDevice(RFDongle* module, UartPacket* packet, int isAdd);
void HandleLearnMode(RFDongle* module, UartPacket* packet);
void HandleNetworkUpdateEnd(RFDongle* module, UartPacket* packet);
void HandleFailedNodeReplaceEnd(RFDongle* module, UartPacket* packet);
void HandlePowerlevelGetResponse(RFDongle* module, UartPacket* packet);
// Announces a found node (event 1001) and queues its interview.
void ReportFoundDeviceAndInterview(RFDongle* module, uint16_t gid);

// The interview (extra job worker); isEnableQueue parks what a sleeping node is asked.
void ZWaveAddNewNodeProcess(RFDongle* module, uint16_t gid, int isEnableQueue);
// Configuration Get of every parameter the product table lists for the device's product code.
void ReadAllConfigurationFromDevice(RFDongle* module, DevInfo* device);
// Version Command Class Get of every class the base channel lists, in list order.
void QueryAllCCVersion(RFDongle* module, DevInfo* device);

// Association set-up: reads the device's groups, and puts a node (normally the gateway) into one.
void SendQueryDeviceGroup(RFDongle* module, uint16_t gid, int sendNow);
void SendDeviceGroupAddNode(RFDongle* module, uint16_t gid, uint8_t group, uint8_t node, int sendNow);
// Puts the gateway into group 1 of the device during an inclusion, unless it is there already.
void AddGatewayToFirstGroup(ChInfo* base, const AssociationGroupPtr& group);

// State query of one device (polling and the JSON commands).
int SendQueryDeviceBasicandMeter(RFDongle* module, uint16_t gid, int sendNow);

// Drops the device from the model with its associations and, for a sleeping node, its parked frames.
void RemoveOneDevice(uint16_t gid);
