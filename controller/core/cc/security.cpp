// Security (S0) command class: senders, the fillers of the encapsulation, the building and opening
// of a Message Encapsulation, the handlers and rows of what nodes send (every Security command is
// traced), and the Network Key Set window of the gateway being included. The dispatch calls the
// opening (cc/dispatch.cpp) and answers a Scheme Get from a job before any row. No key, nonce or
// decrypted byte is logged.
#include "cc/security.h"

#include <mbedtls/platform_util.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

#include "cc/cc.h"
#include "cc/rows.h"
#include "cc/status_change.h"
#include "cc/s0_crypto.h"
#include "cc/s0_nonces.h"
#include "dravonlog.h"
#include "jobs/jobs.h"
#include "link/send_engine.h"
#include "model/records.h"

using ccsend::ToNode;

namespace {

constexpr int kS0Overhead = 20;  // header, sender nonce, receiver nonce id and MAC around the payload
constexpr uint8_t kSchemeS0 = 0x00;
constexpr int kS0WindowTicksAfterLearn = 100;  // 10 s of 100 ms timer ticks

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
  S0Keys keys = S0CopyKeys(module);
  uint8_t bytes[2 + sizeof keys.networkKey] = {COMMAND_CLASS_SECURITY, NETWORK_KEY_SET};
  std::copy(std::begin(keys.networkKey), std::end(keys.networkKey), bytes + 2);
  const uint8_t res = ToNode(s, gid, bytes, sizeof bytes);
  mbedtls_platform_zeroize(&keys, sizeof keys);
  mbedtls_platform_zeroize(bytes, sizeof bytes);
  return res;
}

uint8_t SendZWaveSecurityKeyVerify(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_SECURITY, NETWORK_KEY_VERIFY});
}

// The Network Key Set window.

void S0LearnModeChanged(RFDongle* m, uint8_t mode) {
  if (!m) return;
  if (mode != 0) {
    m->s0.includingNode = 0;
    m->s0.learnWindowTicks = -1;
    m->s0.learnWindowOpen = true;
  } else {
    S0LearnModeEnded(m);
  }
}

void S0LearnModeEnded(RFDongle* m) {
  if (m && m->s0.learnWindowOpen && m->s0.learnWindowTicks < 0) m->s0.learnWindowTicks = kS0WindowTicksAfterLearn;
}

void S0SchemeGetAnswered(RFDongle* m, uint8_t node) {
  uint8_t none = 0;
  if (m && m->s0.learnWindowOpen) m->s0.includingNode.compare_exchange_strong(none, node);
}

int S0NetworkKeySetAllowed(RFDongle* m, uint8_t node) {
  return m && m->s0.learnWindowOpen && node != 0 && m->s0.includingNode == node ? 1 : 0;
}

namespace {

void CloseWindow(RFDongle* m) {
  m->s0.learnWindowOpen = false;
  m->s0.learnWindowTicks = -1;
  m->s0.includingNode = 0;
}

// Fixed fields of a Message Encapsulation around its encrypted part: class, command, sender nonce,
// receiver nonce identifier, MAC.
constexpr size_t kS0FixedFields = 2 + 8 + 1 + kS0MacSize;
constexpr size_t kSplitBufferSize = sizeof NonceRecord{}.splitBuffer;

void IvHeader(uint8_t out[kS0IvHeaderSize], const uint8_t sender[8], const uint8_t receiver[8], uint8_t command,
              uint8_t source, uint8_t destination, uint8_t length) {
  memcpy(out, sender, 8);
  memcpy(out + 8, receiver, 8);
  out[16] = command;
  out[17] = source;
  out[18] = destination;
  out[19] = length;
}

bool IsNetworkKeySet(const uint8_t* d, size_t n) {
  return n >= 2 && d[0] == COMMAND_CLASS_SECURITY && d[1] == NETWORK_KEY_SET;
}

}  // namespace

void NonceProcess(RFDongle* m) {
  if (!m) return;
  RemoveExpireNonce(m->s0.decryptNonceList);
  RemoveExpireNonce(m->s0.encryptNonceList);
  int ticks = m->s0.learnWindowTicks;
  if (m->s0.learnWindowOpen && ticks > 0 && m->s0.learnWindowTicks.compare_exchange_strong(ticks, ticks - 1) &&
      ticks == 1)
    CloseWindow(m);
}

int EncryptDataInAes(RFDongle* m, uint8_t frameCmd, uint8_t sequence, const uint8_t* payload, int length,
                     uint16_t gid, uint8_t ownNodeId, CmdInfo* out) {
  if (!m || !payload || !out || length <= 0 || length + static_cast<int>(kS0FixedFields) + 1 > 128) {
    DRAVON_LOG(6, TAG_CORE, "%s nonce(%08X) or origData(%08X) is NULL. \n", __func__,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(payload)));
    return 0;
  }
  const uint8_t node = GetDeviceIDFromGID(gid);
  NonceRecord work;
  {
    NonceList& list = m->s0.encryptNonceList;
    std::lock_guard<std::mutex> g(list.lock);
    NonceRecord* r = CommonGetNoncePointByNode(list, node);
    if (!r || !r->nonceLive) return 0;
    // The node's nonce serves this frame only; a second frame waits for the node's next one.
    r->nonceLive = false;
    DV_PRNGNonce(r->generator, r->ownNonce);
    memcpy(r->iv, r->ownNonce, 8);
    memcpy(r->iv + 8, r->peerNonce, 8);
    r->lifetime = kNonceLifetimeTicks;
    memcpy(work.iv, r->iv, 16);
    memcpy(work.peerNonce, r->peerNonce, 8);
  }
  const size_t l = static_cast<size_t>(length) + 1;
  const int inclusion = IsNetworkKeySet(payload, static_cast<size_t>(length)) ? 1 : 0;
  const int filled = frameCmd == SECURITY_MESSAGE_ENCAPSULATION_NONCE_GET
                         ? FillZWaveSecurityCapsulationNonceGet(gid, out, length)
                         : FillZWaveSecurityCapsulation(gid, out, length);
  if (!filled) return 0;
  out->data[1] = frameCmd;
  memcpy(out->data + 2, work.iv, 8);
  uint8_t* enc = out->data + 10;
  enc[0] = sequence;
  memcpy(enc + 1, payload, static_cast<size_t>(length));
  DecryptPayload(m, &work, enc, l, inclusion);
  enc[l] = work.peerNonce[0];
  uint8_t ivHeader[kS0IvHeaderSize];
  IvHeader(ivHeader, work.iv, work.iv + 8, frameCmd, ownNodeId, node, static_cast<uint8_t>(l));
  MakeAuthTag(m, ivHeader, enc, l, inclusion);
  mbedtls_platform_zeroize(&work, sizeof work);
  return 1;
}

int SecurityMessageDecapsulate(RFDongle* m, const ChInfo* ch, uint8_t source, const uint8_t* cmd, size_t length,
                               std::vector<uint8_t>* inner, uint8_t* opened) {
  if (!m || !cmd || !inner || length < kS0FixedFields + 1) {
    DRAVON_LOG(5, TAG_CORE, "S0 message from node %d shorter than its fields, dropped\n", source);
    return -1;
  }
  const bool inclusion = !ch || ch->secure != 1;
  if (inclusion && !S0NetworkKeySetAllowed(m, source)) {
    DRAVON_LOG(5, TAG_CORE, "S0 message under the inclusion key from node %d outside its window, dropped\n", source);
    return -1;
  }
  const size_t n = length - kS0FixedFields;  // encrypted bytes: sequence header and command
  const uint8_t command = cmd[1];
  const uint8_t* data = cmd + 10;
  uint8_t plain[128];
  if (n > sizeof plain) {
    DRAVON_LOG(5, TAG_CORE, "S0 message of %d bytes from node %d, dropped\n", static_cast<int>(length), source);
    return -1;
  }
  NonceList& list = m->s0.decryptNonceList;
  std::unique_lock<std::mutex> g(list.lock);
  NonceRecord* r = CommonGetNoncePointByNode(list, source);
  if (!r || !r->nonceLive || r->ownNonce[0] != data[n]) {
    DRAVON_LOG(2, TAG_CORE, "S0 message from node %d without its nonce, dropped\n", source);
    return -1;
  }
  memcpy(r->iv, cmd + 2, 8);
  memcpy(r->iv + 8, r->ownNonce, 8);
  r->macHeader[0] = command;
  r->macHeader[1] = source;
  r->macHeader[2] = m->nodeid;
  r->macHeader[3] = static_cast<uint8_t>(n);
  uint8_t ivHeader[kS0IvHeaderSize];
  IvHeader(ivHeader, r->iv, r->iv + 8, command, source, m->nodeid, static_cast<uint8_t>(n));
  if (VerifyAuthTag(m, ivHeader, data, n, inclusion ? 1 : 0) <= 0) {
    DRAVON_LOG(2, TAG_CORE, "S0 message from node %d fails its MAC, dropped\n", source);
    return -1;
  }
  // The nonce is spent: a Nonce Get answered after this frame gives the record a new one.
  r->nonceLive = false;
  memcpy(plain, data, n);
  DecryptPayload(m, r, plain, n, inclusion ? 1 : 0);
  if (opened) *opened = inclusion ? S0_INCLUSION_KEYS : S0_NETWORK_KEYS;
  // A complete command ends the record unless the frame also asked for a nonce (the answer keeps it).
  const bool keepRecord = command == SECURITY_MESSAGE_ENCAPSULATION_NONCE_GET;
  DRAVON_LOG(2, TAG_CORE, "before head check\n");
  const uint8_t header = plain[0];
  int result = 0;
  if (header == 0) {
    inner->assign(plain + 1, plain + n);
    result = 1;
  } else if ((header & 0x30) == 0x10) {
    if (n >= kSplitBufferSize) {
      DRAVON_LOG(5, TAG_CORE, "S0 first frame of %d bytes from node %d, dropped\n", static_cast<int>(n), source);
    } else {
      DRAVON_LOG(2, TAG_CORE, "first frame\n");
      r->splitSource = source;
      r->splitSequence = header & 0x0F;
      r->splitLength = static_cast<uint8_t>(n - 1);
      memcpy(r->splitBuffer, plain + 1, n - 1);
    }
    mbedtls_platform_zeroize(plain, sizeof plain);
    return 0;
  } else if (r->splitSource == source && r->splitSequence == (header & 0x0F) && r->splitLength > 0 &&
             n + r->splitLength < kSplitBufferSize) {
    DRAVON_LOG(2, TAG_CORE, "second frame\n");
    inner->assign(r->splitBuffer, r->splitBuffer + r->splitLength);
    inner->insert(inner->end(), plain + 1, plain + n);
    result = 1;
  } else {
    DRAVON_LOG(5, TAG_CORE, "S0 second frame from node %d does not belong to a kept first frame, dropped\n", source);
  }
  mbedtls_platform_zeroize(plain, sizeof plain);
  if (keepRecord) {
    r->splitSource = r->splitSequence = r->splitLength = 0;
    mbedtls_platform_zeroize(r->splitBuffer, sizeof r->splitBuffer);
    g.unlock();
  } else {
    g.unlock();
    RemoveNonceByNode(list, source);
  }
  if (result == 1 && inclusion && !(IsNetworkKeySet(inner->data(), inner->size()) && inner->size() >= 18)) {
    DRAVON_LOG(5, TAG_CORE, "S0 message under the inclusion key from node %d is not a Network Key Set, dropped\n",
               source);
    mbedtls_platform_zeroize(inner->data(), inner->size());
    inner->clear();
    return 0;
  }
  return result;
}

// Handlers.

void HZCC_SecurityNonceGet(RFDongle* m, const CmdInfo* rec) {
  if (!m || !rec) return;
  const uint8_t node = GetDeviceIDFromGID(rec->gid);
  uint8_t report[2 + 8] = {COMMAND_CLASS_SECURITY, SECURITY_NONCE_REPORT};
  DRAVON_LOG(3, TAG_CORE, "%s new nonce for gid:%d\n", __func__, rec->gid);
  if (!GetSecurityDecryptNewNonce(m, node, report + 2)) {
    DRAVON_LOG(3, TAG_CORE, "%s no nonce for gid:%d\n", __func__, rec->gid);
    return;
  }
  ToNode(1, rec->gid, report, sizeof report);
  mbedtls_platform_zeroize(report, sizeof report);
  DRAVON_LOG(3, TAG_CORE, "%s nonce report sent, gid:%d\n", __func__, rec->gid);
}

void HZCC_SecurityNonceReport(DevInfo* dev, const CmdInfo* rec) {
  if (!rec) return;
  DRAVON_LOG(2, TAG_CORE, "Got Security Nonce Report. dev:%08X\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(dev)));
  if (!dev) return;
  DRAVON_LOG(2, TAG_CORE, "Got Security Nonce Report. gid:%d\n", dev->gid);
  SaveSecurityEncryptNewNonce(GetDongleFromGlobalDeviceID(rec->gid), GetDeviceIDFromGID(rec->gid), rec->data + 2);
}

void HZCC_SecurityNetworkKeySet(ChInfo* ch, const CmdInfo* rec) {
  RFDongle* m = rec ? GetDongleFromGlobalDeviceID(rec->gid) : nullptr;
  if (!m || !ch) {
    DRAVON_LOG(6, TAG_CORE, "%s dongle is NULL.\n", __func__);
    return;
  }
  CloseWindow(m);
  if (S0SetNetworkKey(m, rec->data + 2)) InitNonceList(m);
  DRAVON_LOG(3, TAG_CORE, "%s network key taken from gid:%d\n", __func__, rec->gid);
  QueueDongleJob(m, JOB_ZWAVE_SECURITY_KEY_VERIFY, rec->gid, JOB_QUEUE_QUICK);
}

void HZCC_SecurityNetworkKeyVerify(RFDongle* m, const CmdInfo* rec) {
  if (!m || !rec) {
    DRAVON_LOG(6, TAG_CORE, "%s dongle(%08X) or pCmdInfo(%08X) is NULL. \n", __func__,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(rec)));
    return;
  }
  if (m->s0IncludeState == 1 && m->s0IncludeNode == GetDeviceIDFromGID(rec->gid)) {
    DRAVON_LOG(3, TAG_CORE, "Got Key Verify OK gid:%d\n", rec->gid);
    m->s0IncludeState = 2;
  }
}

void HZCC_SecuritySupportReport(DevInfo* dev, ChInfo* ch, const CmdInfo* rec) {
  if (!dev || !ch || !rec || rec->length < 3) return;
  const size_t n = std::min<size_t>(rec->length - 3u, sizeof ch->securityCmdClassList);
  ValueUpdate u(dev);
  memset(ch->securityCmdClassList, 0, sizeof ch->securityCmdClassList);
  memcpy(ch->securityCmdClassList, rec->data + 3, n);
  DRAVON_LOG(2, TAG_CORE, "print  security support cmd\n");
  PrintHexArray(ch->securityCmdClassList, n);
}

void HZCC_SecurityCommandsSupportedGet(RFDongle* m, const CmdInfo* rec) {
  if (m && rec) QueueDongleJob(m, JOB_ZWAVE_SECURITY_SUPPORT_REPORT, rec->gid, JOB_QUEUE_QUICK);
}

void HZCC_SecuritySchemeInherit(ChInfo* ch, const CmdInfo*) {
  if (!ch) return;
  if (RFDongle* m = GetDongleFromGlobalDeviceID(ch->gid))
    QueueDongleJob(m, JOB_ZWAVE_REPORT_SECURITY_SCEME, ch->gid, JOB_QUEUE_QUICK);
}

namespace {

void SecurityTrace(const CcContext& c) {
  DRAVON_LOG(2, TAG_CORE, "Enter case COMMAND_CLASS_SECURITY subCmd=%d\n", c.rec->data[1]);
}

void NetworkKeySet(const CcContext& c) {
  SecurityTrace(c);
  {
    ValueUpdate u(c.dev);
    c.ch->secure = 1;
  }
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
       HZCC_SecuritySupportReport(c.dev, c.ch, c.rec);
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
