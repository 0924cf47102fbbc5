// The serial thread: the only reader and writer of the Z-Wave module's port. It opens and probes
// the port every 15 s while closed, keeps one frame in flight, retransmits and times out, and feeds
// received bytes to the parser.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/frame.h"

struct RFDongle;

int IsSerialFuncWithCallback(uint8_t funcId);
// Records `packet` as the frame in flight (caller holds the send lock).
void ZWaveFillUartSerialCommandFromPacket(RFDongle* module, UartPacketPtr packet);
// What GetTokenFromWaitQueue makes of a received frame besides the callback id it hands on: the
// frame ends (or belongs to) the transaction in flight and goes no further, or it is the transmit
// callback of the send data in flight.
enum SerialToken : int { SP_TOKEN_TRANSACTION_END = 2, SP_TOKEN_SEND_DATA_FINISH = 3 };

// Classifies a received Serial API frame against the frame in flight: a SerialToken, or the value
// (a callback id, or 0) with which it goes to the receive dispatch.
int GetTokenFromWaitQueue(RFDongle* module, const uint8_t* frame, size_t n, uint16_t* gid);
void ClearDongleRFBusy(RFDongle* module);
void ResetUartSerialCmd(RFDongle* module);
// Ends the transaction in flight as answered: its waiting sender sees result 1.
void CompleteInFlight(RFDongle* module);

int InitUart(int fd, int baud);
int IsZWave(int fd);
// What follows a successful probe: the module takes the descriptor and is ready to send.
void RFDongleAttachPort(RFDongle* module, int fd);

// One pass of the serial thread; true when it read nothing (the thread then waits).
struct SerialLinkState {
  bool tried = false;
  int64_t last = 0;            // second of the last open attempt
  int64_t lastByteUs = 0;      // when bytes last arrived
  bool portHangup = false;     // the last wait saw the port hang up
};
bool UartControlPass(RFDongle* module, SerialLinkState* state);
// The serial thread's wait after an idle pass: on the port, the module's wake-up descriptor and the
// nearest deadline of its clock (next open attempt, partial-frame drop, transaction time-out).
// Returns at once when a queued frame can be written or a retransmission has fallen due.
void UartControlWait(RFDongle* module, SerialLinkState* state);

int UartControlThreadStart();
void UartControlThreadStop();
bool UartControlThreadRunning();
