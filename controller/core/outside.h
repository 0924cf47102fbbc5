// Calls from the core into parts of the daemon that live in their own files: the command-class
// dispatch, the interview, S0, the device database, the gateway's own command classes and cameras.
// (The service's calls go through hooks.h.)
// outside_defaults.cpp holds a stand-in for each call that is not built yet (and for the handler
// families of cc_handlers.h not built yet); whoever builds one removes its stand-in there and
// defines it in its own file, with the same signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RFDongle;
struct ChInfo;
struct CmdInfo;
struct UartPacket;

// Command-class dispatch of an application command (serial thread).
void HandleZWaveAppCmd(RFDongle* module, UartPacket* packet);

// Interview and association set-up (extra job worker).
void ZWaveAddNewNodeProcess(RFDongle* module, uint16_t gid, int isEnableQueue);
void SendQueryDeviceGroup(RFDongle* module, uint16_t gid, int sendNow);
void SendDeviceGroupAddNode(RFDongle* module, uint16_t gid, uint8_t group, uint8_t node, int sendNow);
// State query of one device (polling).
int SendQueryDeviceBasicandMeter(RFDongle* module, uint16_t gid, int sendNow);

// S0: key set-up, nonce expiry, and the encapsulation of one command for a node. EncryptDataInAes
// fills `out` with the Message Encapsulation (frameCmd 0x81 or 0xC1) of `payload` and returns 1,
// or 0 when the node's nonce is missing. RemoveEncryptNonce drops the node's nonce after use.
void InitDravonAES(RFDongle* module);
void LoadNetworkKey(RFDongle* module, int reason);
void NonceProcess(RFDongle* module);
int EncryptDataInAes(RFDongle* module, uint8_t frameCmd, uint8_t sequence, const uint8_t* payload, int length,
                     uint16_t gid, uint8_t ownNodeId, CmdInfo* out);
void RemoveEncryptNonce(RFDongle* module, uint8_t nodeId);
// S0 receive (serial thread): opens the Message Encapsulation (command 0x81 or 0xC1) of `length`
// command bytes that `sourceNode` sent; `channel` is the node's base channel (its secure flag picks
// the keys). -1: dropped before it was authenticated (no nonce given to the node, wrong nonce
// identifier or MAC); 0: authenticated but no command is complete (the first of two frames is kept,
// or a frame that does not belong to the kept one was dropped); 1: `inner` holds the command.
int SecurityMessageDecapsulate(RFDongle* module, const ChInfo* channel, uint8_t sourceNode, const uint8_t* command,
                               size_t length, std::vector<uint8_t>* inner);

// The gateway's power-level test.
void SendPowerlevelTestFrame(RFDongle* module);
void RestorePowerlevel(RFDongle* module);

// Device database: restore at start-up; save the model (now 0: the write is queued for the
// system-job thread); write a flash partition ("mtd4") with a prepared buffer.
void DataManagerRestore();
void DataManagerSave(int now);
int MTD_Write(const char* partition, const uint8_t* data, size_t length);

// Cameras.
void onvif_init();
void onvif_close();
