// The messages of the response codes the command API answers with, until the daemon's event-code
// table is in.
#pragma once

const char* GetEventCodeMessage(unsigned code);
