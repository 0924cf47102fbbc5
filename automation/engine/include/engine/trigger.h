// Trigger evaluation: the value a channel shows for its function type, the test of a macro trigger
// against a device event, and the function-type labels and integer texts of the push messages.
#pragma once

#include <cstdint>
#include <string>

#include "app/records.h"

namespace app {

// The channel's value as a signed 32-bit number: its sensor value for the sensor function types
// (11, 12, 15, 18, 19, 21, 22, 27, 29, 31 to 34), else its basic value; the basic value also for a
// meter (22) with control type 23. -1 when there is no channel.
int32_t getDevValByFuncType(const GetDev_channel* channel);

// 1 when the trigger is satisfied by the event's channel and log entry, 0 when not, -1 when one of
// them is missing. Only the trigger's dev and ch must match the entry; temperatures are converted
// to the trigger's unit first.
int checkTrigger(const Trigger* trigger, const GetDev_channel* channel, const EventLog* entry);

// The label of a function type (its low 8 bits, 11 to 26), or nullptr.
const char* funcTypeToString(int64_t type);

// "%d" of n.
std::string psprintfInt(int32_t n);

}  // namespace app
