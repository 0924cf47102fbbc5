// Device Reset Locally and Application Status command classes: what the gateway tells a node about
// itself.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

enum DeviceResetLocallyCommand : uint8_t { DEVICE_RESET_LOCALLY_NOTIFICATION = 0x01 };
enum ApplicationStatusCommand : uint8_t { APPLICATION_BUSY = 0x01, APPLICATION_REJECTED_REQUEST = 0x02 };

// Device Reset Locally Notification; the calling thread then pauses 500 ms.
uint8_t SendZWaveResetLocally(int sendNow, uint16_t gid);
uint8_t SendZWaveApplicationBusy(int sendNow, uint16_t gid);
uint8_t SendZWaveApplicationRejected(int sendNow, uint16_t gid);
