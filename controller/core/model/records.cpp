// The module table, device and channel records, their lookups, and module reset and release.
#include "model/records.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/settings.h"
#include "cc/command_classes.h"
#include "cc/s0_crypto.h"
#include "dravonlog.h"
#include "jobs/jobs.h"
#include "model/events.h"

RFDongle gRFDongleList[kDongleCount];
std::atomic<RFDongle*> gpSystemDongle{nullptr};

namespace {

void ClearQueues(RFDongle* m) {
  {
    std::lock_guard<std::mutex> g(m->sendLock);
    m->sendQueue.clear();
  }
  {
    std::lock_guard<std::mutex> g(m->parkedLock);
    m->parkedList.clear();
  }
  {
    std::lock_guard<std::mutex> g(m->quickJobsLock);
    m->quickJobs.clear();
  }
  {
    std::lock_guard<std::mutex> g(m->extraJobsLock);
    m->extraJobs.clear();
  }
  std::lock_guard<std::mutex> g(m->eventLock);
  m->events.clear();
}

void NewDeviceList(RFDongle* m) {
  {
    std::lock_guard<std::recursive_mutex> g(m->devicesLock);
    m->devices.clear();
    m->hasDeviceList = true;
  }
  CreateNewDevice(m, GetGlobalDeviceID(m->id, 0));
}

void ResetFields(RFDongle* m, uint8_t index) {
  m->panId = m->secondWord = 0;
  m->lifelineNodeId = 0;
  m->isNosecure = 0;
  m->failedNodeAnswer = -1;
  memset(m->networkKey, 0, sizeof m->networkKey);
  memset(m->sunriseOffset, 0, sizeof m->sunriseOffset);
  memset(m->sunsetOffset, 0, sizeof m->sunsetOffset);
  memset(m->map, 0, sizeof m->map);
  m->id = static_cast<uint8_t>(index + 1);
  m->type = 0;
  m->rfBusy = 0;
  m->token = 11;
  m->fd = -1;
  {
    std::lock_guard<std::mutex> g(m->sendLock);
    m->inFlight.reset();
    m->inFlightFuncId = m->inFlightCc = m->inFlightCmd = m->expectsReply = m->isWCR = m->txDone = 0;
    m->inFlightGid = 0;
    m->retryCount = 0;
  }
  m->retryWait = -1;
  m->timeout = 0;
  m->lastEventSeq = 0;
  m->failedNodeGid = 0;
  m->parser = nullptr;
  m->homeid = 0;
  m->libver = m->modulever = m->capability = m->nodeid = m->chiptype = m->chipver = m->sucid = 0;
  m->issecondary = m->isonothernetwork = m->issuc = m->isexistsis = m->isrealprimary = 0;
  m->addnodestatus = m->removenodestatus = m->learnnodestatus = 0;
  m->issomeonedevicewakeup = m->isbridge = m->typeLibrary = m->networkUpdateStatus = 0;
  m->s0IncludeState = m->s0IncludeNode = m->isnetworkchanging = 0;
  {
    std::lock_guard<std::mutex> g(m->nodeMapLock);
    memset(m->nodeMap, 0, sizeof m->nodeMap);
  }
  memset(m->appverstr, 0, sizeof m->appverstr);
  m->lastFrameStartUs = 0;
  m->securityProcessing = m->networkState = m->powerlevelTimeout = 0;
  m->testFramesLeft = 0;
  m->testFramesAcked = 0;
  m->securityConverted = 0;
  ResetS0State(m);
  m->devPath.clear();
}

}  // namespace

void InitAllRFDongle(const std::string& devPath) {
  for (int i = 0; i < kDongleCount; ++i) {
    RFDongle* m = &gRFDongleList[i];
    ResetFields(m, static_cast<uint8_t>(i));
    ClearQueues(m);
    {
      std::lock_guard<std::mutex> g(m->blackListLock);
      m->blackList.clear();
    }
    {
      std::lock_guard<std::mutex> g(m->receivedListLock);
      m->receivedList.clear();
    }
    NewDeviceList(m);
  }
  RFDongle* cams = &gRFDongleList[2];
  cams->type = 11;
  cams->panId = kOnvifHomeId;
  cams->homeid = kOnvifHomeId;
  cams->chiptype = 0;
  cams->chipver = 1;
  cams->modulever = 0;
  InitDravonAES(&gRFDongleList[0]);
  gRFDongleList[0].devPath = devPath;
  gpSystemDongle = nullptr;
}

void DestoryAllRFDongle() {
  for (auto& m : gRFDongleList) {
    m.fd = -1;
    ClearQueues(&m);
    m.parser = nullptr;
    FreeDongleDevice(&m);
  }
}

RFDongle* GetDongleByIDX(int index) { return index >= 0 && index < kDongleCount ? &gRFDongleList[index] : nullptr; }

RFDongle* GetDongleByID(uint8_t id) {
  for (auto& m : gRFDongleList)
    if (m.id == id) return &m;
  return nullptr;
}

RFDongle* GetDongleFromGlobalDeviceID(uint16_t gid) {
  RFDongle* m = GetDongleByID(GetDongleIDFromGID(gid));
  if (!m) return nullptr;
  if (m->id == ONVIF_DONGLE_ID || m->fd >= 0) return m;
  return nullptr;
}

int CheckDongleFD(const RFDongle* m) {
  if (!m) return -1;
  return m->id == ONVIF_DONGLE_ID ? 0 : m->fd.load();
}

int IsDongleRFBusy(const RFDongle* m) { return m ? m->rfBusy.load() : 0; }

int GetTotalDeviceCount(RFDongle* m) {
  if (!m) return 0;
  std::lock_guard<std::recursive_mutex> g(m->devicesLock);
  return m->hasDeviceList ? static_cast<int>(m->devices.size()) : 0;
}

DevInfoPtr GetDeviceFromDongle(RFDongle* m, uint16_t gid) {
  if (!m) {
    DRAVON_LOG(6, TAG_UART, "leave %s dongle is NULL.\n", __func__);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> g(m->devicesLock);
  for (auto& d : m->devices)
    if (d->gid == gid) return d;
  return nullptr;
}

std::vector<DevInfoPtr> GetDeviceList(RFDongle* m) {
  if (!m) return {};
  std::lock_guard<std::recursive_mutex> g(m->devicesLock);
  return {m->devices.begin(), m->devices.end()};
}

DevInfoPtr GetDeviceAt(RFDongle* m, int index) {
  if (!m || index < 0) return nullptr;
  std::lock_guard<std::recursive_mutex> g(m->devicesLock);
  if (static_cast<size_t>(index) >= m->devices.size()) return nullptr;
  auto it = m->devices.begin();
  std::advance(it, index);
  return *it;
}

DevInfoPtr CreateNewDevice(RFDongle* m, uint16_t gid) {
  if (!m) return nullptr;
  auto dev = std::make_shared<DevInfo>();
  dev->gid = gid;
  auto ch = std::make_shared<ChInfo>();
  ch->gid = gid;
  dev->channels.push_back(std::move(ch));
  std::lock_guard<std::recursive_mutex> g(m->devicesLock);
  m->devices.remove_if([gid](const DevInfoPtr& d) { return d->gid == gid; });
  m->hasDeviceList = true;
  m->devices.push_back(dev);
  return dev;
}

DevInfoPtr CreateNewDevice_ex(RFDongle* m) {
  if (!m) return nullptr;
  std::lock_guard<std::recursive_mutex> g(m->devicesLock);
  for (int node = 1; node <= 232; ++node) {
    const uint16_t gid = GetGlobalDeviceID(m->id, static_cast<uint8_t>(node));
    if (!GetDeviceFromDongle(m, gid)) return CreateNewDevice(m, gid);
  }
  return nullptr;
}

int RemoveDeviceFromDongle(RFDongle* m, uint16_t gid) {
  if (!m) return 0;
  std::lock_guard<std::recursive_mutex> g(m->devicesLock);
  const size_t before = m->devices.size();
  m->devices.remove_if([gid](const DevInfoPtr& d) { return d->gid == gid; });
  return m->devices.size() != before ? 1 : 0;
}

void FreeDongleDevice(RFDongle* m) {
  if (!m) {
    DRAVON_LOG(6, TAG_UART, "%s - pRFDongle is NULL !!!\n", __func__);
    return;
  }
  std::lock_guard<std::recursive_mutex> g(m->devicesLock);
  m->devices.clear();
  m->hasDeviceList = false;
}

ChInfoPtr GetChannelFromDevice(DevInfo* dev, uint8_t chid) {
  if (!dev) return nullptr;
  if (dev->globalProductCode == 0x0101081D && chid == 27) chid = 0;
  std::lock_guard<std::recursive_mutex> g(dev->channelsLock);
  for (auto it = dev->channels.rbegin(); it != dev->channels.rend(); ++it)
    if ((*it)->chid == chid) return *it;
  return nullptr;
}

ChInfoPtr GetBaseChannel(DevInfo* dev) {
  if (!dev) return nullptr;
  std::lock_guard<std::recursive_mutex> g(dev->channelsLock);
  return dev->channels.empty() ? nullptr : dev->channels.front();
}

std::vector<ChInfoPtr> GetChannelList(DevInfo* dev) {
  if (!dev) return {};
  std::lock_guard<std::recursive_mutex> g(dev->channelsLock);
  return {dev->channels.begin(), dev->channels.end()};
}

int GetChannelCount(DevInfo* dev) {
  if (!dev) return 0;
  std::lock_guard<std::recursive_mutex> g(dev->channelsLock);
  return static_cast<int>(dev->channels.size());
}

namespace {
int InList(const uint8_t* list, uint8_t cc) {
  for (int i = 0; i < 24 && list[i]; ++i)
    if (list[i] == cc) return 1;
  return 0;
}
}  // namespace

int IsZWaveSupportCommandClass(const ChInfo* ch, uint8_t cc) { return ch ? InList(ch->cmdClassList, cc) : 0; }
int IsZWaveSupportSecurityCommandClass(const ChInfo* ch, uint8_t cc) {
  return ch ? InList(ch->securityCmdClassList, cc) : 0;
}

int CheckIsSecurityCmdByID(uint16_t gid, uint8_t endPoint, uint8_t cc) {
  RFDongle* m = GetDongleFromGlobalDeviceID(gid);
  if (!m) {
    DRAVON_LOG(6, TAG_UART, "%s dongle is NULL. gid:%d\n", __func__, gid);
    return 0;
  }
  return CheckIsSecurityCmd(GetChannelFromDevice(GetDeviceFromDongle(m, gid), endPoint).get(), cc);
}

void SetWakeupFlag(RFDongle* m, uint16_t gid, uint8_t wokeUp, uint8_t noMoreInfo) {
  DevInfoPtr dev = GetDeviceFromDongle(m, gid);
  if (!dev) {
    DRAVON_LOG(6, TAG_UART, "%s device is NULL.\n", __func__);
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> g(dev->channelsLock);  // the database writer reads them under it
    dev->wokeUp = wokeUp;
    dev->noMoreInfo = noMoreInfo;
  }
  if (wokeUp) m->issomeonedevicewakeup = 1;
}

int IsZWaveNodeLearned(RFDongle* m, uint8_t nodeId) {
  if (!m || nodeId == 0) return 0;
  const unsigned bit = nodeId - 1u;
  std::lock_guard<std::mutex> g(m->nodeMapLock);
  return (m->nodeMap[bit / 8] >> (bit % 8)) & 1;
}

void SetNodeMapBit(RFDongle* m, uint8_t nodeId, bool on) {
  if (!m || nodeId == 0) return;
  const unsigned bit = nodeId - 1u;
  std::lock_guard<std::mutex> g(m->nodeMapLock);
  m->nodeMap[bit / 8] = SetBit(m->nodeMap[bit / 8], static_cast<uint8_t>(1u << (bit % 8)), on);
}

void ResetRFDongle(RFDongle* m) {
  if (!m) {
    DRAVON_LOG(6, TAG_UART, "%s - pRFDongle is NULL !!!\n", __func__);
    return;
  }
  ClearQueues(m);
  NewDeviceList(m);
}

// The port is gone. The frame in flight and the frames waiting to be written are dropped (their
// senders time out); device records, parked frames of sleeping nodes, jobs and events are kept,
// so a transient port error loses nothing that the reopened port still needs.
void ReleaseRFDongle(RFDongle* m) {
  if (!m) return;
  const int fd = m->fd.exchange(-1);
  if (fd >= 0) ::close(fd);
  if (m->devPath == SdkSettings::get().systemPort) {
    RFDongle* expected = m;
    gpSystemDongle.compare_exchange_strong(expected, nullptr);
  }
  m->ring.Release();
  m->parser = nullptr;
  {
    std::lock_guard<std::mutex> g(m->sendLock);
    m->sendQueue.clear();
    m->inFlight.reset();
    m->inFlightFuncId = 0;
    m->rfBusy = 0;
  }
  m->timeout = 0;
  m->retryWait = -1;
}

int IsChannelListen(const ChInfo* ch) { return ch && (ch->capability & 0x80) ? 1 : 0; }
int IsChannelFlirs(const ChInfo* ch) { return ch && (ch->security & 0x60) ? 1 : 0; }
int IsChannelListenOrFlirs(const ChInfo* ch) { return IsChannelListen(ch) || IsChannelFlirs(ch); }

int CheckIsSupportSecurityCmd(const ChInfo* ch) {
  if (!ch) return 0;
  for (int i = 0; i < 24; ++i) {
    if (ch->cmdClassList[i] == 0) {
      DRAVON_LOG(2, TAG_CORE, "pChInfo->cmdClassList = 0!!!!\n");
      return 0;
    }
    if (ch->cmdClassList[i] == COMMAND_CLASS_SECURITY) return 1;
  }
  return 0;
}

void FillCommandClassList(ChInfo* ch, const uint8_t* classes, int count) {
  memset(ch->cmdClassList, 0, sizeof ch->cmdClassList);
  int kept = 0;
  for (int i = 0; i < count && kept < 24; ++i) {
    if (classes[i] == 0) continue;
    if (classes[i] == COMMAND_CLASS_MARK) break;
    ch->cmdClassList[kept++] = classes[i];
  }
}
