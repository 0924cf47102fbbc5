// The receive dispatch: what a complete Serial API frame from the module means, by function id
// (one table in receive_dispatch.cpp: the frame's minimum size and its handler), and the step that
// ends the send engine's wait for the frame in flight. Serial thread only.
#pragma once

struct RFDongle;
struct UartPacket;

void HandleZwaveSerialPacket(RFDongle* module, UartPacket* packet);
