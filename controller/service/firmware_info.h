// The controller daemon's own firmware version and build time, as the bus and "getfw" report them.
#pragma once

extern const char* const VERSION_STR;

// "1.90".
const char* GetFirmwareVersion();
// The build date and time, "May  6 2019 15:58:09"; the same text on every call.
const char* GetFirmwareDatetime();
