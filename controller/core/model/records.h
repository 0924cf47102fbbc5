// The controller's model of its world: one RFDongle per radio module, one DevInfo per device, one
// ChInfo per channel, the fixed table of three modules and the lookups and constructors used by the
// whole daemon. Lists are standard containers with one named lock each.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/util.h"
#include "cc/s0_state.h"
#include "jobs/jobs.h"
#include "link/frame.h"
#include "link/link_wake.h"
#include "model/channel_data.h"
#include "model/events.h"
#include "model/node_info_answers.h"
#include "model/onvif_connection.h"

constexpr uint8_t ONVIF_DONGLE_ID = 3;
constexpr int kDongleCount = 3;
constexpr uint32_t kOnvifHomeId = 0xA397A255;

// One channel (end point) of a device. The fields are those of the stored channel record; the
// database writes them at their offsets.
struct ChInfo {
  uint16_t gid = 0;
  uint8_t chid = 0;
  uint32_t statusFlag = 0;
  uint8_t basicClass = 0, genericClass = 0, specificClass = 0, basicValue = 0;
  uint8_t isVirtual = 0;
  uint8_t capability = 0;  // node information capability: bit 7 always listening
  uint8_t security = 0;    // node information security byte: bits 0x60 FLiRS
  uint8_t maxGroups = 0, functype = 0, controlType = 0;
  // Stamped by every report handler (serial thread), read by the JSON views (bus listener).
  std::atomic<uint32_t> lastBeatTime{0};
  uint8_t curtainLogic = 0;
  uint8_t sensorType = 0, sensorState = 0, sensorUnit = 0, valueFuncType = 0;
  int32_t sensorValue = 0;
  uint8_t valueArea[14] = {};
  uint8_t cmdClassList[24] = {};
  uint8_t ccVersion[24] = {};
  char name[32] = {};
  uint8_t secure = 0, multiChannelAssociation = 0, mainScene = 0, tamperNotify = 0, lowBattNotify = 0;
  uint8_t crc16 = 0;
  uint16_t responseTime = 0;
  uint8_t securityCmdClassList[24] = {};
  uint8_t dimOnValue = 0, switchAllMode = 0;
  int8_t setpointType = 0;  // in memory only: the remembered thermostat mode

  // Owned lists, each behind its own lock (channel_data.h).
  ChannelLists lists;
};
using ChInfoPtr = std::shared_ptr<ChInfo>;

// One device: a Z-Wave node, the module's own controller (node 0) or a camera.
struct DevInfo {
  uint16_t gid = 0;
  // Read on every thread; written by the manufacturer report (serial thread) and the interview.
  std::atomic<uint32_t> globalProductCode{0};
  uint16_t wakeupDestGid = 0;
  uint16_t manufacturerId = 0, productType = 0, productId = 0;
  int32_t wakeupInterval = 600;
  // Written by bring-up, the interview and the battery report, read by the JSON views.
  std::atomic<uint8_t> battery{0};
  uint8_t versionInfo[5] = {};
  uint8_t firmwareUpdateStatus = 0;
  uint8_t queuedCount = 0;
  uint8_t wokeUp = 0, noMoreInfo = 0;
  uint8_t tamper = 0;
  uint16_t deviceType = 0;
  uint32_t lastTamperTime = 0;
  char map[64] = {};

  // The channel list; also held by every writer of the fields that the JSON views and the database
  // writer read of the device and its channels (they read them under it), and by readers of those
  // fields on other threads than their writers' (ReadLocked). Taken after the module's device lock.
  std::recursive_mutex channelsLock;
  std::list<ChInfoPtr> channels;
  // Cameras only: the owned camera record; none for Z-Wave nodes.
  std::unique_ptr<OnvifConnection> camera;
};
// Devices and channels are shared: a record found by a lookup stays valid for its holder even when
// another thread removes it from its list meanwhile.
using DevInfoPtr = std::shared_ptr<DevInfo>;

// A copy of `field`, a field of the device or of one of its channels, read under the device's channel
// lock: for the threads that read what the report handlers and the interview write under it.
template <typename T>
T ReadLocked(DevInfo& device, const T& field) {
  std::lock_guard<std::recursive_mutex> g(device.channelsLock);
  return field;
}

struct BlackListEntry {
  uint16_t gid;
  uint8_t hitCount;
  uint8_t ttl;
};

struct ReceivedCmd {
  uint16_t gid;
  uint8_t ttl;
  uint8_t commandClass;
  uint8_t command;
};

using ParserFn = size_t (*)(const uint8_t* buf, size_t len, struct RFDongle* module);

// One radio module. Fields touched by several threads are atomic; the frame in flight and the send
// queue are guarded by sendLock, the response events by eventLock, every list by its own lock.
struct RFDongle {
  // Stored with the database.
  uint32_t panId = 0;
  uint32_t secondWord = 0;
  uint8_t lifelineNodeId = 0;
  std::atomic<uint8_t> isNosecure{0};
  uint8_t networkKey[16] = {};
  int32_t sunriseOffset[8] = {};
  int32_t sunsetOffset[8] = {};
  uint8_t id = 0;
  char map[64] = {};

  std::atomic<int32_t> type{0};
  std::atomic<int8_t> rfBusy{0};
  std::atomic<uint8_t> token{11};
  std::atomic<int> fd{-1};

  // The frame in flight (sendLock).
  uint8_t inFlightFuncId = 0;
  uint8_t inFlightCc = 0, inFlightCmd = 0;
  uint8_t expectsReply = 0;
  uint8_t isWCR = 0;
  uint8_t txDone = 0;  // the transmit callback of the send data in flight has come
  uint16_t inFlightGid = 0;
  uint8_t retryCount = 0;
  std::atomic<int16_t> retryWait{-1};
  std::atomic<int32_t> timeout{0};  // second (of the daemon's clock) at which the transaction ends
  UartPacketPtr inFlight;
  std::mutex sendLock;
  std::deque<UartPacketPtr> sendQueue;
  LinkWake wake;  // the serial thread's wake-up and the senders' answer condition

  std::mutex eventLock;
  std::deque<std::unique_ptr<ResponseEvent>> events;

  RingBuffer ring;
  std::string devPath;  // board path of the serial device (from -u)
  std::atomic<uint32_t> lastEventSeq{0};
  uint16_t failedNodeGid = 0;
  std::atomic<int16_t> failedNodeAnswer{-1};  // the last IS_FAILED_NODE_ID answer; -1 none
  std::atomic<ParserFn> parser{nullptr};

  std::mutex parkedLock;
  std::list<UartPacketPtr> parkedList;

  std::recursive_mutex devicesLock;
  std::list<DevInfoPtr> devices;
  bool hasDeviceList = false;

  std::mutex quickJobsLock, extraJobsLock;
  std::deque<std::unique_ptr<DongleJob>> quickJobs, extraJobs;

  std::atomic<uint32_t> homeid{0};
  std::atomic<uint8_t> libver{0}, modulever{0}, capability{0}, nodeid{0}, chiptype{0}, chipver{0}, sucid{0};
  std::atomic<uint8_t> issecondary{0}, isonothernetwork{0}, issuc{0}, isexistsis{0}, isrealprimary{0};
  std::atomic<uint8_t> addnodestatus{0}, removenodestatus{0};
  uint16_t ctrlgid = 0;
  std::atomic<uint8_t> issomeonedevicewakeup{0};
  std::atomic<uint8_t> isbridge{0};
  std::atomic<uint8_t> learnnodestatus{0};
  std::atomic<uint8_t> typeLibrary{0}, networkUpdateStatus{0};
  std::atomic<uint8_t> s0IncludeState{0}, s0IncludeNode{0};
  NodeInfoAnswers nodeInfoAnswers;  // Application Updates for the interview's wait
  std::atomic<uint8_t> isnetworkchanging{0};
  std::mutex nodeMapLock;
  uint8_t nodeMap[32] = {};
  char appverstr[6] = {};
  int64_t lastFrameStartUs = 0;  // serial thread only

  std::mutex blackListLock;
  std::list<BlackListEntry> blackList;
  std::mutex receivedListLock;
  std::list<ReceivedCmd> receivedList;

  std::atomic<uint8_t> securityProcessing{0};
  std::atomic<uint8_t> networkState{0};
  std::atomic<uint8_t> powerlevelTimeout{0};
  std::atomic<uint16_t> powerlevelGid{0};
  // The power-level test, shared by the serial thread (Test Node Set and Get) and the timer thread.
  std::atomic<uint16_t> testFramesLeft{0};
  std::atomic<uint16_t> testNodeGid{0};
  std::atomic<uint8_t> testPowerLevel{0}, testStatus{0};
  std::atomic<uint8_t> testFramesAcked{0};
  std::atomic<uint8_t> securityConverted{0};

  // S0: derived keys, nonce lists, the Network Key Set window (cc/s0_state.h).
  S0State s0;
};

extern RFDongle gRFDongleList[kDongleCount];
extern std::atomic<RFDongle*> gpSystemDongle;

// Module table.
void InitAllRFDongle(const std::string& devPath);
void DestoryAllRFDongle();
RFDongle* GetDongleByIDX(int index);
RFDongle* GetDongleByID(uint8_t id);
RFDongle* GetDongleFromGlobalDeviceID(uint16_t gid);
inline uint8_t GetDongleIDFromGID(uint16_t gid) { return static_cast<uint8_t>(gid >> 8); }
inline uint8_t GetDeviceIDFromGID(uint16_t gid) { return static_cast<uint8_t>(gid & 0xFF); }
inline uint16_t GetGlobalDeviceID(uint8_t dongleId, uint8_t nodeId) {
  return static_cast<uint16_t>((dongleId << 8) | nodeId);
}
inline bool IsZWaveUIDValid(uint16_t gid) { return static_cast<uint8_t>(GetDeviceIDFromGID(gid) - 1) < 232; }
int CheckDongleFD(const RFDongle* module);
int IsDongleRFBusy(const RFDongle* module);
inline int GetZWaveTxOption(const RFDongle*) { return 5; }
int GetTotalDeviceCount(RFDongle* module);

// Devices and channels. A record returned stays valid as long as the caller holds it.
DevInfoPtr GetDeviceFromDongle(RFDongle* module, uint16_t gid);
DevInfoPtr GetDeviceAt(RFDongle* module, int index);
// The module's devices, in list order, at the time of the call.
std::vector<DevInfoPtr> GetDeviceList(RFDongle* module);
DevInfoPtr CreateNewDevice(RFDongle* module, uint16_t gid);
DevInfoPtr CreateNewDevice_ex(RFDongle* module);
int RemoveDeviceFromDongle(RFDongle* module, uint16_t gid);
void FreeDongleDevice(RFDongle* module);
ChInfoPtr GetChannelFromDevice(DevInfo* device, uint8_t chid);
inline ChInfoPtr GetChannelFromDevice(const DevInfoPtr& device, uint8_t chid) {
  return GetChannelFromDevice(device.get(), chid);
}
ChInfoPtr GetBaseChannel(DevInfo* device);
inline ChInfoPtr GetBaseChannel(const DevInfoPtr& device) { return GetBaseChannel(device.get()); }
// The device's channels, in list order (the base channel first), at the time of the call.
std::vector<ChInfoPtr> GetChannelList(DevInfo* device);
int GetChannelCount(DevInfo* device);
inline int GetChannelCount(const DevInfoPtr& device) { return GetChannelCount(device.get()); }
int IsZWaveSupportCommandClass(const ChInfo* ch, uint8_t cc);
int IsZWaveSupportSecurityCommandClass(const ChInfo* ch, uint8_t cc);
inline int CheckIsSecurityCmd(const ChInfo* ch, uint8_t cc) { return IsZWaveSupportSecurityCommandClass(ch, cc); }
int CheckIsSecurityCmdByID(uint16_t gid, uint8_t endPoint, uint8_t cc);
void SetWakeupFlag(RFDongle* module, uint16_t gid, uint8_t wokeUp, uint8_t noMoreInfo);
int IsZWaveNodeLearned(RFDongle* module, uint8_t nodeId);
void SetNodeMapBit(RFDongle* module, uint8_t nodeId, bool on);

// Whether a node listens (node information capability bit 7) or is a FLiRS node (security byte,
// bits 0x60): frames to it may then go out at once instead of waiting for its wake-up.
int IsChannelListen(const ChInfo* ch);
int IsChannelFlirs(const ChInfo* ch);
int IsChannelListenOrFlirs(const ChInfo* ch);
// Whether the channel lists the Security class among its command classes.
int CheckIsSupportSecurityCmd(const ChInfo* ch);
// Refills a channel's command-class list from node information bytes (zeros skipped, the mark ends).
void FillCommandClassList(ChInfo* ch, const uint8_t* classes, int count);

// Module state.
void ResetRFDongle(RFDongle* module);
void ReleaseRFDongle(RFDongle* module);
