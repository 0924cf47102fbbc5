// The module's bring-up: its start-up queries, run by the bring-up job, and the handlers of the
// module's answers (serial thread) that fill the module record: version and node list, controller
// capabilities, Serial API version, home id and own node id. And the removal of a device from the
// model with its associations and parked frames. Messages of the removal go to the "DEVICE" tag.
#include <cstring>

#include "dravonlog.h"
#include "cc/s0_crypto.h"
#include "jobs/jobs.h"
#include "jobs/timer.h"
#include "link/requests.h"
#include "model/device_model.h"
#include "nodes/nodes.h"

namespace {
constexpr const char* kTag = "DEVICE";
}  // namespace

// Each request waits for its response, which the receive dispatch stores in the module record.
void InitZWaveDongle(RFDongle* module) {
  if (!module) return;
  SendZWaveGetControllerCapability(module);
  SendZWaveSerialApiVerCmd(module);
  SendZWaveHomeIDCmd(module);
  SendZWaveGetSucCmd(module);
  SendZWaveModuleVerCmd(module);
  module->typeLibrary = 1;
  SendZWaveGetLibraryType(module);
  if (module->sucid == 0) {
    // No SUC in the network: the gateway takes the role, with SIS function.
    SendZWaveSetSucCmd(module, GetGlobalDeviceID(module->id, module->nodeid), 1, 1);
    SendZWaveGetControllerCapability(module);
    SendZWaveGetSucCmd(module);
  }
}

void RemoveOneDevice(uint16_t gid) {
  RFDongle* module = GetDongleFromGlobalDeviceID(gid);
  if (!module) {
    DRAVON_LOG(6, kTag, "leave %s dongle is NULL. gid:%d\n", __func__, gid);
    return;
  }
  if (GetDeviceIDFromGID(gid) == 0) {
    DRAVON_LOG(6, kTag, "leave %s device nid is 0.\n", __func__);
    return;
  }
  DevInfoPtr device = GetDeviceFromDongle(module, gid);
  if (!device) {
    DRAVON_LOG(6, kTag, "leave %s device is NULL.\n", __func__);
    return;
  }
  const ChInfoPtr base = GetChannelFromDevice(device, 0);
  const bool reachable = IsChannelListen(base.get()) || IsChannelFlirs(base.get());
  RemoveDeviceFromDongle(module, gid);
  RemoveNodeFromAllAssociations(module, gid);
  if (!reachable) CleanWakeupQueue(module, gid);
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
