// Calls into parts of the daemon that are not built yet: the device database and the
// report handlers of the command-class families still to come, whose dispatch rows already sit in
// their class files (cc/). S0 is built; its calls stay here.
// outside_defaults.cpp holds a stand-in for each; whoever builds one removes its stand-in there and
// defines it in its own file (a handler in its class file), with the same signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct RFDongle;
struct DevInfo;
struct ChInfo;
struct CmdInfo;

// S0 (built in cc/s0_crypto.cpp, cc/s0_nonces.cpp, cc/security.cpp): key set-up, nonce expiry and
// the encapsulation of one command for a node. EncryptDataInAes fills `out` with the Message
// Encapsulation (frameCmd 0x81 or 0xC1) of `payload` behind the sequence byte `sequence`, under the
// inclusion keys for a Network Key Set, and returns 1, or 0 when the node's nonce is missing or
// used. RemoveEncryptNonce drops the node's nonce after use.
void InitDravonAES(RFDongle* module);
void LoadNetworkKey(RFDongle* module, int reason);
void NonceProcess(RFDongle* module);
int EncryptDataInAes(RFDongle* module, uint8_t frameCmd, uint8_t sequence, const uint8_t* payload, int length,
                     uint16_t gid, uint8_t ownNodeId, CmdInfo* out);
void RemoveEncryptNonce(RFDongle* module, uint8_t nodeId);
// S0 receive (serial thread): opens the Message Encapsulation (command 0x81 or 0xC1) of `length`
// command bytes that `sourceNode` sent; `channel` is the node's base channel or null (its secure
// flag picks the keys; a frame under the inclusion keys is opened only from the including node in
// the Network Key Set window, and may carry only Network Key Set). -1: dropped before it was
// authenticated (too short, no live nonce given to the node, wrong nonce identifier or MAC); 0:
// authenticated but no command is complete (the first of two frames is kept, or a frame that does
// not belong to the kept one was dropped); 1: `inner` holds the command and `opened` (S0Opened of
// cc/security.h) the keys that opened it.
int SecurityMessageDecapsulate(RFDongle* module, const ChInfo* channel, uint8_t sourceNode, const uint8_t* command,
                               size_t length, std::vector<uint8_t>* inner, uint8_t* opened = nullptr);

// Device database (built in db/): restore at start-up; save the model (now 0: the write is queued
// for the system-job thread); write a flash partition ("mtd4") with a prepared buffer, 0 or -1.
void DataManagerRestore();
void DataManagerSave(int now);
int MTD_Write(const char* partition, const uint8_t* data, size_t length);

// Report handlers of the command classes still to come (serial thread; the record as cc/cc.h
// describes it). Their rows are in the class files named beside them.
// cc/security.cpp (S0, built):
void HZCC_SecurityCommandsSupportedGet(RFDongle* module, const CmdInfo* rec);
void HZCC_SecuritySupportReport(ChInfo* ch, const CmdInfo* rec);
void HZCC_SecurityNetworkKeySet(ChInfo* ch, const CmdInfo* rec);
void HZCC_SecurityNetworkKeyVerify(RFDongle* module, const CmdInfo* rec);
void HZCC_SecuritySchemeInherit(ChInfo* ch, const CmdInfo* rec);
void HZCC_SecurityNonceGet(RFDongle* module, const CmdInfo* rec);
void HZCC_SecurityNonceReport(DevInfo* dev, const CmdInfo* rec);
