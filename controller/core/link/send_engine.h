// The send engine: command-class commands and raw frames appended to the module's send queue (the
// serial thread writes them one at a time) or parked for sleeping nodes; retries with a black list;
// waits for responses and reports; received-report list; response events.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "link/frame.h"

struct RFDongle;
struct ResponseEvent;

// The one result convention of the sends (and of every sender and request builder above them).
enum SendResult : uint8_t {
  ZWAVE_SEND_CMD_RESULT_OK = 1,            // done: queued, sent or parked, and answered where a wait was asked
  ZWAVE_SEND_CMD_RESULT_TIMEOUT = 0x10,    // no answer in time, or no module
  ZWAVE_SEND_CMD_RESULT_BLACKLIST = 0x13,  // the node is on the black list
  ZWAVE_SEND_CMD_RESULT_INTER_ERR = 0x20,  // refused before it was sent
};

constexpr size_t kSendQueueLimit = 512;
constexpr size_t kParkedLimit = 64;
constexpr size_t gMaxResponseEventQueueSize = 10;

// One command-class command.
struct CmdInfo {
  uint8_t length = 0;
  uint8_t reserved = 0;
  uint16_t gid = 0;
  uint8_t endPoint = 0;
  uint8_t isForceSecurity = 0;
  bool toAllNodes = false;  // switch-all: this frame goes to every node (0xFF)
  uint8_t data[128] = {};
};

void FillZWaveCmdToApiInfo(CmdInfo* cmd, uint16_t gid, int count, std::initializer_list<int> bytes);
int GetCCGetCommandInfo(const CmdInfo* cmd);
int IsCCGetCommand(uint8_t cc, uint8_t command);
int IsAlwaysSecureCommand(uint8_t cc, uint8_t command);

// Whether frames to a node may go out now (listening or FLiRS, or broadcast) or wait for its wake-up.
int IsDeviceSendCmdInstantly(uint16_t gid);
uint8_t SendZWaveCmdAutoCheck(CmdInfo* cmd, int sendNow);
uint8_t SendZWaveCmdInstantly(CmdInfo* cmd, int noWait);
uint8_t SendZWaveCmdInstantlyWithRetry(CmdInfo* cmd, int noWait);
uint8_t SendZWaveCmdToQueue(CmdInfo* cmd);
uint8_t SendZWaveCmdInstantlyByRawData(RFDongle* module, uint16_t gid, uint8_t callbackId, const uint8_t* frame,
                                       size_t n);
uint8_t SendZWaveCmdToQueueByRawData(RFDongle* module, uint16_t gid, uint8_t callbackId, const uint8_t* frame,
                                     size_t n);
uint8_t SendZWavePacket(RFDongle* module, UartPacket* packet, int noWait);
uint8_t SendZWavePacketWithRetry(RFDongle* module, UartPacketPtr packet, int noWait);
int _CommonSendZWaveCmd(RFDongle* module, UartPacketPtr packet);
int _CommonSendZWaveCmdToWaitQueue(RFDongle* module, UartPacketPtr packet);
uint8_t GetZWavePacketToken(RFDongle* module);

// Waits: block on the module's answer condition, with their time-outs on the daemon's clock.
uint8_t WaitZWaveResponseAndGetResultCode(RFDongle* module, WaitSlot* slot, uint16_t gid, int timeoutMs);
uint8_t WaitZWaveCCResponse(RFDongle* module, uint16_t gid, uint8_t cc, uint8_t command, int timeoutMs);

// Received reports.
void AddZWReceivedCmd(RFDongle* module, uint16_t gid, uint8_t cc, uint8_t command);
int IsGetZWReceivedCmd(RFDongle* module, uint16_t gid, uint8_t cc, uint8_t command);
void RemoveExpireReceivedCmd(RFDongle* module);
int IsGotZWaveCCResponse(uint8_t reqCc, uint8_t reqCmd, uint8_t resCc, uint8_t resCmd);

// Black list.
void InitBlackList(RFDongle* module);
void AddOneBlackDevice(RFDongle* module, uint16_t gid);
int CheckBlackDevice(RFDongle* module, uint16_t gid);
void RemoveBlackDevice(RFDongle* module, uint16_t gid);
void RemoveExpireBlackDevice(RFDongle* module);

// Response events.
int DongleAddResponseMsg(RFDongle* module, uint32_t code, uint16_t gid, uint8_t channel, int dataLength,
                         const uint8_t* data);
void AddOneResponseEvent(RFDongle* module, std::unique_ptr<ResponseEvent> event);
