// The node procedures: the module's bring-up, the interview of a node that joined the network (or
// that the module lists without a device record), the association set-up it does, the state query
// of a device, and the removal of a device. The job workers and the JSON commands run them; each
// request blocks until the module, and for a Get the node's report, answers.
#pragma once

#include <cstdint>

#include "model/records.h"

// The module's start-up queries; blocks on each answer (extra job worker).
void InitZWaveDongle(RFDongle* module);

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
