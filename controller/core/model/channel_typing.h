// Function and control types of every channel of a newly interviewed device, its association
// mode, and the initial configuration of a few known products.
#pragma once

#include "model/gw_types.h"
#include "model/records.h"

void SettingChannelFunctionType(DevInfo* device);
// Gives every channel without a function type `funcType`, and every channel `ctrlType`; with
// keepBase the base channel keeps its function type and gets control type 0.
void SetAllChannelFuncType(DevInfo* device, GWFuncType funcType, GWCtrlType ctrlType, int keepBase);
void SetInitConfiguration(DevInfo* device);
