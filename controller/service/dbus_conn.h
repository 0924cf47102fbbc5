// The sending connection of the controller daemon, shared by the emitters, the outgoing calls and
// the service set-up (internal to the service folder).
#pragma once

#include <atomic>

#include "dravon/dbus.h"

#define TAG_DBUS "DravonSDK_Dbus"

// Null until dravon_dbus_init opened it; never closed afterwards.
extern std::atomic<dravon::dbus::Connection*> dbus_conn;

// The connection, or null after logging "dbus_conn is NULL".
dravon::dbus::Connection* SendingConnection(const char* func);
