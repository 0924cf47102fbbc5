// The command-class dispatch of a node's application command (serial thread): the outer wrappings
// come off and one table, joined from the rows each class file contributes (rows.h), calls the
// handler of the class and command.
#pragma once

struct RFDongle;
struct UartPacket;

// An application command as the module delivered it: wrappings off, then to its handler.
void HandleZWaveAppCmd(RFDongle* module, UartPacket* packet);
// Builds the handler record of one (already unwrapped) application command and calls its handler.
void HandleZWaveCmdClassPacket(RFDongle* module, UartPacket* packet);
