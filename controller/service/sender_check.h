// Who may send the controller daemon its two JSON command signals: the Unix user of the sending
// connection, asked of the bus, must be one of those the setting "command_signal_users" names.
#pragma once

#include <dbus/dbus.h>

#include "dravon/dbus.h"

// True when the sender of `msg` runs as an allowed user. `conn` asks the bus; answers are kept per
// sender (the bus never hands out a unique name twice).
bool IsCommandSenderAllowed(dravon::dbus::Connection& conn, DBusMessage* msg);
