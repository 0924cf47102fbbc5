// The device snapshot: the controller daemon's "getdevice" reply turned into GetDev records, with
// lookups for the engine and the colour values of the last colour-switch channel parsed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "app/records.h"

namespace app {

// Element i of the "comp_value" array of the last "switch_color" parsed (low 8 bits).
extern std::array<std::atomic<uint8_t>, 5> comp_value_uid;
extern std::array<std::atomic<uint8_t>, 5> comp_value_color_val;

// A new snapshot, owned by the caller; nothing when the text is missing, is not JSON or its root
// is not an object. A reply without a "device" array gives an empty snapshot.
Owned<GetDev> setGetDevice(const char* jsonStr);
GetDev_dev* lookupGetDevDevice(const GetDev* snapshot, int64_t uid);
GetDev_channel* lookupGetDevChannel(const GetDev_dev* device, int64_t chid);
// A channel name without its parenthesised suffix and the blanks before it ("Lamp (3)" -> "Lamp");
// a name that begins with '(' or would end up empty is kept whole.
void copyNameBeforeParen(std::string& dst, const char* src);

}  // namespace app
