// Receive dispatch of Serial API frames by function id, the module-fact handlers, and the
// completion step that ends the send engine's wait. Runs on the serial thread only. Every length
// that comes from the module is checked against the frame; a frame too short for its fields is
// dropped and logged.
#include "link/receive_dispatch.h"

#include <cstring>

#include "controller.h"
#include "dravonlog.h"
#include "cc/dispatch.h"
#include "jobs/jobs.h"
#include "link/requests.h"
#include "link/send_engine.h"
#include "link/serial_link.h"
#include "model/product_identity.h"
#include "model/records.h"
#include "outside.h"

namespace {

// Minimum frame size (SOF to checksum) for the fields a function id's handler reads.
size_t MinFrameSize(uint8_t func, bool response) {
  switch (func) {
    case 0x02: return 8;
    case 0x04: return 10;
    case 0x05: case 0x56: case 0xBA: case 0xBD: case 0x49: return 6;
    case 0x15: return 18;
    case 0x20: return 10;
    case 0x2E: return 6;
    case 0x41: return 11;
    case 0x4A: case 0x4B: case 0x4C: case 0x4D: case 0x50: case 0xBE: return 7;
    case 0x53: case 0x61: case 0x63: return response ? 5 : 7;
    default: return 5;
  }
}

bool IsHandledFunc(uint8_t f) {
  switch (f) {
    case 0x02: case 0x04: case 0x05: case 0x10: case 0x12: case 0x15: case 0x17: case 0x20: case 0x21:
    case 0x22: case 0x29: case 0x2A: case 0x2B: case 0x2C: case 0x2E: case 0x41: case 0x42: case 0x46:
    case 0x47: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D: case 0x50: case 0x52: case 0x53:
    case 0x54: case 0x56: case 0x60: case 0x61: case 0x62: case 0x63: case 0xBA: case 0xBD: case 0xBE:
      return true;
    default:
      return false;
  }
}

uint8_t At(const UartPacket* p, size_t i) { return i < p->frame.size() ? p->frame[i] : 0; }

void Completion(RFDongle* m, UartPacket* p) {
  uint16_t inFlightGid;
  uint8_t inFlightFunc, expects, isWCR, cc, cmd;
  {
    std::lock_guard<std::mutex> g(m->sendLock);
    inFlightGid = m->inFlightGid;
    inFlightFunc = m->inFlightFuncId;
    expects = m->expectsReply;
    isWCR = m->isWCR;
    cc = m->inFlightCc;
    cmd = m->inFlightCmd;
  }
  DRAVON_LOG(2, TAG_CORE, "g1:%d, g2:%d, isHandled:%d\n", inFlightGid, p->gid, 1);
  if (p->gid != inFlightGid) return;
  bool counts, report = false;
  if (p->funcId == 0x04) {
    counts = !isWCR || IsGotZWaveCCResponse(cc, cmd, At(p, 7), At(p, 8));
    report = true;
  } else {
    counts = expects && p->funcId == inFlightFunc && p->funcId != FUNC_SEND_DATA;
  }
  if (!counts) return;
  DRAVON_LOG(2, TAG_CORE, "%s Got Command Response, CmdResp:%d, SerialResp:%d\n", __func__, report ? 1 : 0,
             report ? 0 : 1);
  CompleteInFlight(m);
}

// False when the command length claims more bytes than the frame holds before its checksum: such a
// command is dropped and ends no wait.
bool HandleAppCmd(RFDongle* m, UartPacket* p) {
  const size_t room = p->frame.size() - 8;
  if (p->frame[6] > room) {
    DRAVON_LOG(5, TAG_CORE, "application command length %d in a frame with room for %d, dropped\n", p->frame[6],
               static_cast<int>(room));
    return false;
  }
  if (m->isnetworkchanging) {
    DRAVON_LOG(2, TAG_CORE, "$$$ Skip SERIAL_API_APP_CMD_HANDLER netowrk is changing.\n");
    return true;
  }
  RemoveBlackDevice(m, p->gid);
  HandleZWaveAppCmd(m, p);
  return true;
}

}  // namespace

void HandleZwaveSerialPacket(RFDongle* m, UartPacket* p) {
  if (!m || !p) {
    DRAVON_LOG(6, TAG_CORE, "leave %s dongle(%08X) or packet(%08X) is NULL. \n", __func__,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)), static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
    return;
  }
  if (p->frame.size() < 5) {
    DRAVON_LOG(5, TAG_CORE, "frame of %d bytes too short, dropped\n", static_cast<int>(p->frame.size()));
    return;
  }
  DRAVON_LOG(2, TAG_CORE, "HandleZwaveSerialPacket cmd:0x%02X\n", p->funcId);
  if (p->funcId == 0xA8 && p->frame.size() >= 7) {
    p->frame.erase(p->frame.begin() + 5);
    p->funcId = 0x04;
    p->frame[3] = 0x04;
  }
  const uint8_t func = p->funcId;
  if (!IsHandledFunc(func)) {
    DRAVON_LOG(2, TAG_CORE, "g1:%d, g2:%d, isHandled:%d\n", m->inFlightGid, p->gid, 0);
    return;
  }
  const bool response = p->frame[2] == 0x01;
  if (p->frame.size() < MinFrameSize(func, response)) {
    DRAVON_LOG(5, TAG_CORE, "frame 0x%02X of %d bytes too short for its fields, dropped\n", func,
               static_cast<int>(p->frame.size()));
    return;
  }
  switch (func) {
    case 0x02: HandleModuleVer(m, p); break;
    case 0x04: if (!HandleAppCmd(m, p)) return; break;
    case 0x05: HandleControllerCapabilities(m, p); break;
    case 0x15: HandleSerialApiVer(m, p); break;
    case 0x20: HandleMemoryGetId(m, p); break;
    case 0x21: case 0x29: case 0x2C: HandleGetMemoryByte(m, p); break;
    case 0x2A: HandleGetMemoryBuffer(m, p); break;
    case 0x2E: HandleNvmBackupRestore(m, p); break;
    case 0x41: HandleNodeProtocolInfo(m, p); break;
    case 0x49: HandleApplicationUpdate(m, p); return;
    case 0x4A: case 0x4C: case 0x4D: HandleAddOrRemoveDevice(m, p, 1); break;
    case 0x4B: HandleAddOrRemoveDevice(m, p, 0); break;
    case 0x50: HandleLearnMode(m, p); break;
    case 0x53: if (!response) HandleNetworkUpdateEnd(m, p); break;
    case 0x56: m->sucid = p->frame[4]; break;
    case 0x61: if (!response) m->removenodestatus = p->frame[5]; break;
    case 0x63: if (!response) HandleFailedNodeReplaceEnd(m, p); break;
    case 0xBA: HandlePowerlevelGetResponse(m, p); break;
    case 0xBD: m->typeLibrary = p->frame[4]; break;
    case 0xBE: if (p->frame[5] == 0) ++m->testFramesAcked; break;
    default: break;
  }
  Completion(m, p);
}

void HandleModuleVer(RFDongle* m, UartPacket* p) {
  const auto& f = p->frame;
  m->modulever = f[4];
  m->capability = f[5];
  // The bitmask length comes from the module: keep it inside the frame and the node map.
  size_t n = f[6];
  const size_t room = f.size() - 8;
  if (n > room) n = room;
  if (n > 32) n = 32;
  if (n != f[6]) DRAVON_LOG(5, TAG_CORE, "Init Data bitmask length %d clamped to %d\n", f[6], static_cast<int>(n));
  {
    std::lock_guard<std::mutex> g(m->nodeMapLock);
    memcpy(m->nodeMap, f.data() + 7, n);
  }
  if (7 + n + 1 < f.size() - 1) {
    m->chiptype = f[7 + n];
    m->chipver = f[8 + n];
  }
  for (int node = 1; node <= 232; ++node) {
    const uint16_t gid = GetGlobalDeviceID(m->id, static_cast<uint8_t>(node));
    if (!IsZWaveNodeLearned(m, static_cast<uint8_t>(node))) {
      RemoveDeviceFromDongle(m, gid);
      continue;
    }
    DRAVON_LOG(3, TAG_CORE, "One device in module:%d\n", m->id);
    if (node == m->nodeid) {
      RemoveDeviceFromDongle(m, gid);
      continue;
    }
    DRAVON_LOG(2, TAG_CORE, "Found Node:%d.\n", node);
    if (DevInfoPtr dev = GetDeviceFromDongle(m, gid)) {
      if (IsChannelListen(GetBaseChannel(dev).get())) dev->battery = 0xFF;
    } else if (DevInfoPtr created = CreateNewDevice(m, gid)) {
      created->battery = 0xFF;
      QueueDongleJob(m, JOB_ZWAVE_ADD_NODE, gid, JOB_QUEUE_EXTRA, 20, JOB_FLAG_ENABLE_QUEUE);
    }
  }
  m->networkState = 9;
}

void HandleControllerCapabilities(RFDongle* m, UartPacket* p) {
  const uint8_t b = p->frame[4];
  const uint8_t wasPrimary = m->isrealprimary;
  m->issecondary = b & 1;
  m->isonothernetwork = (b >> 1) & 1;
  m->isexistsis = (b >> 2) & 1;
  m->isrealprimary = (b >> 3) & 1;
  m->issuc = (b >> 4) & 1;
  m->isbridge = (b >> 5) & 1;
  if (!wasPrimary && m->isrealprimary) LoadNetworkKey(m, 1);
}

void HandleSerialApiVer(RFDongle* m, UartPacket* p) {
  const auto& f = p->frame;
  m->libver = f[16];
  memcpy(m->appverstr, f.data() + 10, 6);
  m->appverstr[5] = '\0';
  DRAVON_LOG(3, TAG_CORE, "App Ver:%s, Lib Type:%d\n", m->appverstr, m->libver.load());
}

void HandleMemoryGetId(RFDongle* m, UartPacket* p) {
  const auto& f = p->frame;
  const uint32_t home = (uint32_t{f[4]} << 24) | (uint32_t{f[5]} << 16) | (uint32_t{f[6]} << 8) | f[7];
  m->panId = home;
  m->homeid = home;
  if (m->nodeid != 0) RemoveDeviceFromDongle(m, GetGlobalDeviceID(m->id, m->nodeid));
  m->nodeid = f[8];
}

void HandleGetMemoryByte(RFDongle*, UartPacket* p) {
  DRAVON_LOG(2, TAG_CORE,
             "******* read  pData[0]%d ,pData[1] %d ,pData[2] %d pData[3]%d ,pData[4] %d ,pData[5] %d ,pData[6] %d "
             ",pData[7] %d\n",
             At(p, 4), At(p, 5), At(p, 6), At(p, 7), At(p, 8), At(p, 9), At(p, 10), At(p, 11));
}

void HandleGetMemoryBuffer(RFDongle*, UartPacket* p) {
  const size_t avail = p->frame.size() - 5;
  std::lock_guard<std::mutex> g(ctl().nvm.gNvmLock);
  memset(ctl().nvm.Ext_NVM_Read, 0, sizeof ctl().nvm.Ext_NVM_Read);
  memcpy(ctl().nvm.Ext_NVM_Read, p->frame.data() + 4, avail < 128 ? avail : 128);
  DRAVON_LOG(2, TAG_CORE, "NVM buffer [0]%d [1]%d [2]%d [127]%d\n", ctl().nvm.Ext_NVM_Read[0], ctl().nvm.Ext_NVM_Read[1],
             ctl().nvm.Ext_NVM_Read[2], ctl().nvm.Ext_NVM_Read[127]);
}

void HandleNvmBackupRestore(RFDongle*, UartPacket* p) {
  ctl().nvm.nvm_ret = At(p, 4);
  const uint32_t offset = (uint32_t{At(p, 6)} << 8) | At(p, 7);
  switch (ctl().nvm.nvm_backup.load()) {
    case 0:
      ctl().nvm.nvm_size = offset + 1;
      printf("Open (nvm_ret: 0x%02x, nvm_size: %d bytes)\n", ctl().nvm.nvm_ret.load(), static_cast<int>(ctl().nvm.nvm_size));
      break;
    case 1: {
      // The length comes from the module: at most the buffer and what the frame holds.
      const size_t avail = p->frame.size() > 9 ? p->frame.size() - 9 : 0;
      size_t len = At(p, 5);
      if (len > 128) len = 128;
      if (len > avail) len = avail;
      ctl().nvm.nvm_len = static_cast<uint32_t>(len);
      ctl().nvm.nvm_offset = offset;
      std::lock_guard<std::mutex> g(ctl().nvm.gNvmLock);
      if (len) memcpy(ctl().nvm.Ext_NVM_Read, p->frame.data() + 8, len);
      break;
    }
    case 2:
      ctl().nvm.nvm_len = At(p, 5);
      ctl().nvm.nvm_offset = offset;
      break;
    case 3:
      printf("Close (nvm_ret: 0x%02x)\n", ctl().nvm.nvm_ret.load());
      break;
    default:
      break;
  }
}

void HandleNodeProtocolInfo(RFDongle* m, UartPacket* p) {
  if (!IsZWaveUIDValid(p->gid)) return;
  DRAVON_LOG(3, TAG_CORE, "Handle NIF:%d.\n", p->gid);
  DevInfoPtr dev = GetDeviceFromDongle(m, p->gid);
  ChInfoPtr ch = GetBaseChannel(dev);
  if (!ch) return;
  const auto& f = p->frame;
  ch->capability = f[4];
  ch->security = f[5];
  ch->basicClass = f[7];
  ch->genericClass = f[8];
  ch->specificClass = f[9];
  dev->deviceType = GetDeviceTypeFromZWave(f[8], f[9]);
  if (ch->functype != 41) ch->controlType = ConvertDeviceTypeToGWCtrlType(ch.get(), dev->deviceType);
}

int IsChannelListen(const ChInfo* ch) { return ch && (ch->capability & 0x80) ? 1 : 0; }
int IsChannelFlirs(const ChInfo* ch) { return ch && (ch->security & 0x60) ? 1 : 0; }
int IsChannelListenOrFlirs(const ChInfo* ch) { return IsChannelListen(ch) || IsChannelFlirs(ch); }

int IsDeviceSendCmdInstantly(uint16_t gid) {
  if (GetDeviceIDFromGID(gid) == 0xFF) return 1;
  RFDongle* m = GetDongleFromGlobalDeviceID(gid);
  if (!m) return 0;
  return IsChannelListenOrFlirs(GetBaseChannel(GetDeviceFromDongle(m, gid)).get());
}

int CheckIsSupportSecurityCmd(const ChInfo* ch) {
  if (!ch) return 0;
  for (int i = 0; i < 24; ++i) {
    if (ch->cmdClassList[i] == 0) {
      DRAVON_LOG(2, TAG_CORE, "pChInfo->cmdClassList = 0!!!!\n");
      return 0;
    }
    if (ch->cmdClassList[i] == 0x98) return 1;
  }
  return 0;
}

void FillCommandClassList(ChInfo* ch, const uint8_t* classes, int count) {
  memset(ch->cmdClassList, 0, sizeof ch->cmdClassList);
  int kept = 0;
  for (int i = 0; i < count && kept < 24; ++i) {
    if (classes[i] == 0) continue;
    if (classes[i] == 0xEF) break;
    ch->cmdClassList[kept++] = classes[i];
  }
}
