// The interview of a node that joined the network (or that the module lists without a device
// record) and the association set-up it does; the job workers run them (outside.h declares the
// entries ZWaveAddNewNodeProcess, SendQueryDeviceGroup and SendDeviceGroupAddNode).
// Each request blocks until the module, and for a Get the node's report, answers.
#pragma once

#include <memory>

#include "model/records.h"

// Puts the gateway into group 1 of the device during an inclusion, unless it is there already.
void AddGatewayToFirstGroup(ChInfo* base, const AssociationGroupPtr& group);
// Configuration Get of every parameter the product table lists for the device's product code.
void ReadAllConfigurationFromDevice(RFDongle* module, DevInfo* device);
// Version Command Class Get of every class the base channel lists, in list order.
void QueryAllCCVersion(RFDongle* module, DevInfo* device);
