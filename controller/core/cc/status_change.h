// The one place where a channel's value changes: its response time is measured against the JSON
// command that actuated the device, and the status event is raised. Called by the switch, basic
// and colour handlers (serial thread); MarkDeviceExecuteStart by the JSON commands.
#pragma once

#include <cstdint>

struct ChInfo;
struct DevInfo;

// Marks a JSON command's send to the gid, so that the next status change measures the response time.
void MarkDeviceExecuteStart(uint16_t gid);
void NotifyStatusChange(ChInfo* ch, uint8_t value);

// Helpers of the switch handlers: a channel of the device, or its base channel, gets the value.
void SetChannelValue(DevInfo* dev, uint8_t chid, uint8_t value);
void SetBaseValue(DevInfo* dev, uint8_t value);
// Raises `code` for the gid's channel on the gid's module.
void RaiseChannelEvent(uint16_t gid, uint32_t code, uint8_t channel);
// A curtain's position is reported inverted (99 - value) with unit 3.
void SetCurtainValue(ChInfo* ch, uint16_t gid, uint8_t value);
