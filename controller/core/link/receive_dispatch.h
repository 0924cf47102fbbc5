// The receive dispatch: what a complete Serial API frame from the module means (module facts, the
// node list, added and removed nodes, learn mode, network update, failed nodes, power level), the
// hand-over of application commands, and the step that ends a waiting send.
#pragma once

#include <cstdint>

struct RFDongle;
struct UartPacket;
struct ChInfo;
struct CmdInfo;

void HandleZwaveSerialPacket(RFDongle* module, UartPacket* packet);

// Handlers of the dispatch table (serial thread).
void HandleModuleVer(RFDongle* module, UartPacket* packet);
void HandleControllerCapabilities(RFDongle* module, UartPacket* packet);
void HandleSerialApiVer(RFDongle* module, UartPacket* packet);
void HandleMemoryGetId(RFDongle* module, UartPacket* packet);
void HandleGetMemoryByte(RFDongle* module, UartPacket* packet);
void HandleGetMemoryBuffer(RFDongle* module, UartPacket* packet);
void HandleNvmBackupRestore(RFDongle* module, UartPacket* packet);
void HandleNodeProtocolInfo(RFDongle* module, UartPacket* packet);
void HandleApplicationUpdate(RFDongle* module, UartPacket* packet);
void HandleAddOrRemoveDevice(RFDongle* module, UartPacket* packet, int isAdd);
void HandleLearnMode(RFDongle* module, UartPacket* packet);
void HandleNetworkUpdateEnd(RFDongle* module, UartPacket* packet);
void HandleFailedNodeReplaceEnd(RFDongle* module, UartPacket* packet);
void HandlePowerlevelGetResponse(RFDongle* module, UartPacket* packet);

void ReportFoundDeviceAndInterview(RFDongle* module, uint16_t gid);
// Sends a filled command later, from the quick job worker, with retries.
void QueueCmdInfoJob(RFDongle* module, const CmdInfo* cmd);

// Whether frames to a node may go out now (listening or FLiRS, or broadcast) or wait for its wake-up.
int IsDeviceSendCmdInstantly(uint16_t gid);
int IsChannelListen(const ChInfo* ch);
int IsChannelFlirs(const ChInfo* ch);
int IsChannelListenOrFlirs(const ChInfo* ch);
int CheckIsSupportSecurityCmd(const ChInfo* ch);
// Refills a channel's command-class list from node information bytes (zeros skipped, 0xEF ends).
void FillCommandClassList(ChInfo* ch, const uint8_t* classes, int count);
