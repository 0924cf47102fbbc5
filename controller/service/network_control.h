// Network control and device refresh helpers of the JSON commands: learn mode, inclusion and
// exclusion on a module; state, version and association re-queries of one device or of a whole
// module; the map text; the working copies of the sun trigger offsets.
#pragma once

#include <jansson.h>

#include <array>
#include <atomic>
#include <cstdint>

struct RFDongle;

int ControlHandlerLearn(uint16_t uid, uint8_t mode);
int ControlHandlerIncludeOrExclude(uint16_t uid, int include);
void RefreshAllDevice(RFDongle* module, uint16_t uid);
void RefreshAllDeviceversion(RFDongle* module, uint16_t uid);
void ReadAllDeviceAssociation(RFDongle* module, uint16_t uid);
// 101: no string value; 102: a node other than the module's own without a device record; 100:
// stored, event 5031 queued.
int SetMapText(RFDongle* module, uint16_t uid, const json_t* value);
void SetConfigs(RFDongle* module, uint16_t uid, const json_t* list, uint8_t endPoint);
void GetConfigs(RFDongle* module, uint16_t uid, const json_t* list, uint8_t endPoint);
// Offsets outside +-4 hours become 0 in the module; the eight are copied to the working copies.
void RefreshSunriseOffsets(RFDongle* module);
void RefreshSunsetOffsets(RFDongle* module);
