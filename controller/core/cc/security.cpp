// Security (S0) command class: senders, the fillers of the encapsulation, and the rows of what
// nodes send under S0 (the handlers are still outside calls; every Security command is traced).
// The Message Encapsulation itself comes off in the dispatch, and a Scheme Get is answered from a
// job before any row (cc/dispatch.cpp).
#include "cc/security.h"

#include <algorithm>
#include <iterator>

#include "cc/cc.h"
#include "cc/rows.h"
#include "dravonlog.h"
#include "link/send_engine.h"
#include "model/records.h"
#include "outside.h"

using ccsend::ToNode;

namespace {

constexpr int kS0Overhead = 20;  // header, sender nonce, receiver nonce id and MAC around the payload
constexpr uint8_t kSchemeS0 = 0x00;

int FillHeader(uint16_t gid, CmdInfo* cmd, uint8_t cc, uint8_t command, int length) {
  if (!cmd || length < 2 || length > static_cast<int>(sizeof cmd->data)) return 0;
  ccsend::Fill(cmd, gid, {cc, command});
  cmd->length = static_cast<uint8_t>(length);
  return 1;
}

}  // namespace

void FillZWaveGetSecurityNonce(uint16_t gid, CmdInfo* cmd) {
  ccsend::Fill(cmd, gid, {COMMAND_CLASS_SECURITY, SECURITY_NONCE_GET});
}

int FillZWaveSecurityCapsulation(uint16_t gid, CmdInfo* cmd, int payloadLength) {
  return FillHeader(gid, cmd, COMMAND_CLASS_SECURITY, SECURITY_MESSAGE_ENCAPSULATION, payloadLength + kS0Overhead);
}

int FillZWaveSecurityCapsulationNonceGet(uint16_t gid, CmdInfo* cmd, int payloadLength) {
  return FillHeader(gid, cmd, COMMAND_CLASS_SECURITY, SECURITY_MESSAGE_ENCAPSULATION_NONCE_GET,
                    payloadLength + kS0Overhead);
}

uint8_t SendZWaveGetSecuritySupportCommand(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_SECURITY, SECURITY_COMMANDS_SUPPORTED_GET});
}
// 0x02 first, as the gateway has always sent it, then the classes it takes under S0.
uint8_t SendZWaveSecuritySupportCmdReport(int s, uint16_t gid) {
  return ToNode(s, gid,
                {COMMAND_CLASS_SECURITY, SECURITY_COMMANDS_SUPPORTED_REPORT, 0x02, COMMAND_CLASS_ASSOCIATION,
                 COMMAND_CLASS_SECURITY});
}
uint8_t SendZWaveGetSecurityScheme(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_SECURITY, SECURITY_SCHEME_GET, kSchemeS0});
}
uint8_t SendZWaveSecuritySchemeReport(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_SECURITY, SECURITY_SCHEME_REPORT, kSchemeS0});
}
uint8_t SendZWaveSecuritySchemeInherit(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_SECURITY, SECURITY_SCHEME_INHERIT, kSchemeS0});
}

uint8_t SendZWaveSetSecurityKey(int s, RFDongle* module, uint16_t gid) {
  if (!module) return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  uint8_t bytes[2 + sizeof module->networkKey] = {COMMAND_CLASS_SECURITY, NETWORK_KEY_SET};
  std::copy(std::begin(module->networkKey), std::end(module->networkKey), bytes + 2);
  return ToNode(s, gid, bytes, sizeof bytes);
}

uint8_t SendZWaveSecurityKeyVerify(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_SECURITY, NETWORK_KEY_VERIFY});
}

namespace {

void SecurityTrace(const CcContext& c) {
  DRAVON_LOG(2, TAG_CORE, "Enter case COMMAND_CLASS_SECURITY subCmd=%d\n", c.rec->data[1]);
}

void NetworkKeySet(const CcContext& c) {
  SecurityTrace(c);
  c.ch->secure = 1;
  c.module->securityConverted = 1;
  HZCC_SecurityNetworkKeySet(c.ch, c.rec);
  c.module->securityProcessing = 10;
}

const CcRow kRows[] = {
    {COMMAND_CLASS_SECURITY, SECURITY_COMMANDS_SUPPORTED_GET, 2,
     [](const CcContext& c) {
       SecurityTrace(c);
       HZCC_SecurityCommandsSupportedGet(c.module, c.rec);
     }},
    {COMMAND_CLASS_SECURITY, SECURITY_COMMANDS_SUPPORTED_REPORT, 3,
     [](const CcContext& c) {
       SecurityTrace(c);
       HZCC_SecuritySupportReport(c.ch, c.rec);
     }},
    {COMMAND_CLASS_SECURITY, NETWORK_KEY_SET, 18, NetworkKeySet},
    {COMMAND_CLASS_SECURITY, NETWORK_KEY_VERIFY, 2,
     [](const CcContext& c) {
       SecurityTrace(c);
       HZCC_SecurityNetworkKeyVerify(c.module, c.rec);
     }},
    {COMMAND_CLASS_SECURITY, SECURITY_SCHEME_INHERIT, 2,
     [](const CcContext& c) {
       SecurityTrace(c);
       HZCC_SecuritySchemeInherit(c.ch, c.rec);
     }},
    {COMMAND_CLASS_SECURITY, SECURITY_NONCE_GET, 2,
     [](const CcContext& c) {
       SecurityTrace(c);
       DRAVON_LOG(2, TAG_CORE, "Enter HZCC_SecurityNonceGet subCmd=%d\n", c.rec->data[1]);
       HZCC_SecurityNonceGet(c.module, c.rec);
     }},
    {COMMAND_CLASS_SECURITY, SECURITY_NONCE_REPORT, 10,
     [](const CcContext& c) {
       SecurityTrace(c);
       HZCC_SecurityNonceReport(c.dev, c.rec);
     }},
    {COMMAND_CLASS_SECURITY, SECURITY_MESSAGE_ENCAPSULATION_NONCE_GET, 2,
     [](const CcContext& c) {
       SecurityTrace(c);
       HZCC_SecurityNonceGet(c.module, c.rec);
     }},
    {COMMAND_CLASS_SECURITY, kAnyCommand, 2, SecurityTrace},
};

}  // namespace

CcRowList SecurityRows() { return RowsOf(kRows); }
