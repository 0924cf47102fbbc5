// Security (S0) command class: its commands, senders, the fillers of the encapsulation, the
// handlers, and the window in which the gateway, being included, takes a Network Key Set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cc/command_classes.h"

struct ChInfo;
struct CmdInfo;
struct DevInfo;
struct RFDongle;

enum SecurityCommand : uint8_t {
  SECURITY_COMMANDS_SUPPORTED_GET = 0x02,
  SECURITY_COMMANDS_SUPPORTED_REPORT = 0x03,
  SECURITY_SCHEME_GET = 0x04,
  SECURITY_SCHEME_REPORT = 0x05,
  NETWORK_KEY_SET = 0x06,
  NETWORK_KEY_VERIFY = 0x07,
  SECURITY_SCHEME_INHERIT = 0x08,
  SECURITY_NONCE_GET = 0x40,
  SECURITY_NONCE_REPORT = 0x80,
  SECURITY_MESSAGE_ENCAPSULATION = 0x81,
  SECURITY_MESSAGE_ENCAPSULATION_NONCE_GET = 0xC1,
};

void FillZWaveGetSecurityNonce(uint16_t gid, CmdInfo* cmd);
// Class and command of an encapsulation carrying `payloadLength` bytes; the rest is written by
// the encapsulating code. 0 when the result would not fit a command record.
int FillZWaveSecurityCapsulation(uint16_t gid, CmdInfo* cmd, int payloadLength);
int FillZWaveSecurityCapsulationNonceGet(uint16_t gid, CmdInfo* cmd, int payloadLength);

uint8_t SendZWaveGetSecuritySupportCommand(int sendNow, uint16_t gid);
uint8_t SendZWaveSecuritySupportCmdReport(int sendNow, uint16_t gid);
uint8_t SendZWaveGetSecurityScheme(int sendNow, uint16_t gid);
uint8_t SendZWaveSecuritySchemeReport(int sendNow, uint16_t gid);
uint8_t SendZWaveSecuritySchemeInherit(int sendNow, uint16_t gid);
// Network Key Set with the module's network key.
uint8_t SendZWaveSetSecurityKey(int sendNow, RFDongle* module, uint16_t gid);
uint8_t SendZWaveSecurityKeyVerify(int sendNow, uint16_t gid);

// How an S0 frame's inner command was opened (UartPacket::s0Opened): not at all, with the network
// keys, or with the inclusion keys (the all-zero key's).
enum S0Opened : uint8_t { S0_PLAIN = 0, S0_NETWORK_KEYS = 1, S0_INCLUSION_KEYS = 2 };

// The Network Key Set window of the gateway being included (serial thread and senders): learn mode
// started (mode non-zero) or stopped (0), learn mode reported done or failed, a Security Scheme Get
// answered, and whether a Network Key Set from `node` may be taken now.
void S0LearnModeChanged(RFDongle* module, uint8_t mode);
void S0LearnModeEnded(RFDongle* module);
void S0SchemeGetAnswered(RFDongle* module, uint8_t node);
int S0NetworkKeySetAllowed(RFDongle* module, uint8_t node);

// Nonce expiry of both lists (the timer thread's 100 ms tick).
void NonceProcess(RFDongle* module);
// Fills `out` with the Message Encapsulation (frameCmd 0x81 or 0xC1) of `payload` behind the
// sequence byte `sequence`, under the inclusion keys for a Network Key Set, and returns 1, or 0
// when the node's nonce is missing or used.
int EncryptDataInAes(RFDongle* module, uint8_t frameCmd, uint8_t sequence, const uint8_t* payload, int length,
                     uint16_t gid, uint8_t ownNodeId, CmdInfo* out);
// S0 receive (serial thread): opens the Message Encapsulation (command 0x81 or 0xC1) of `length`
// command bytes that `sourceNode` sent; `channel` is the node's base channel or null (its secure
// flag picks the keys; a frame under the inclusion keys is opened only from the including node in
// the Network Key Set window, and may carry only Network Key Set). -1: dropped before it was
// authenticated (too short, no live nonce given to the node, wrong nonce identifier or MAC); 0:
// authenticated but no command is complete (the first of two frames is kept, or a frame that does
// not belong to the kept one was dropped); 1: `inner` holds the command and `opened` (S0Opened)
// the keys that opened it.
int SecurityMessageDecapsulate(RFDongle* module, const ChInfo* channel, uint8_t sourceNode, const uint8_t* command,
                               size_t length, std::vector<uint8_t>* inner, uint8_t* opened = nullptr);

// Handlers (serial thread).
void HZCC_SecurityCommandsSupportedGet(RFDongle* module, const CmdInfo* rec);
void HZCC_SecuritySupportReport(DevInfo* dev, ChInfo* ch, const CmdInfo* rec);
void HZCC_SecurityNetworkKeySet(ChInfo* ch, const CmdInfo* rec);
void HZCC_SecurityNetworkKeyVerify(RFDongle* module, const CmdInfo* rec);
void HZCC_SecuritySchemeInherit(ChInfo* ch, const CmdInfo* rec);
void HZCC_SecurityNonceGet(RFDongle* module, const CmdInfo* rec);
void HZCC_SecurityNonceReport(DevInfo* dev, const CmdInfo* rec);
