// Keyword handlers of "network.cgi", grouped by family; each prints its output and returns 1 for
// success.
#pragma once

#include <httpd.h>

namespace dravon::webapi {

// Daemon relays (relay_keywords.cpp).
int zwaveJson(request_rec* r, const char* value);
int zwaveCommand(request_rec* r, const char* value);
int jsonGetTitles(request_rec* r, const char* value);
int jsonGetGroup(request_rec* r, const char* value);
int jsonGetAll(request_rec* r, const char* value);
int jsonSetAll(request_rec* r, const char* value);
// The settings summary (summary_keyword.cpp).
int jsonGetUpdate(request_rec* r, const char* value);

// Prints the memory report of a daemon ("app" only) as lines ending in "<br>"; 1, or -1 when none
// came (memory_debug.cpp).
int dbus_memory_debug(request_rec* r, const char* process);

}  // namespace dravon::webapi
