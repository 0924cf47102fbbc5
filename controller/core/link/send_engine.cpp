// Sending: command-class commands (plain, CRC-16 or S0 form) and raw frames are appended to the
// module's send queue, which only the serial thread empties; frames for sleeping nodes are parked.
// Callers block in the waits below on the module's answer condition (on the injectable clock) until
// the serial thread posts the answer or the time-out passes.
#include "link/send_engine.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "cc/association.h"
#include "cc/basic.h"
#include "cc/battery.h"
#include "cc/configuration.h"
#include "cc/crc16_encap.h"
#include "cc/door_lock.h"
#include "cc/manufacturer.h"
#include "cc/meter.h"
#include "cc/multi_channel.h"
#include "cc/notification.h"
#include "cc/s0_nonces.h"
#include "cc/security.h"
#include "cc/sensor.h"
#include "cc/switch_binary.h"
#include "cc/switch_multilevel.h"
#include "cc/user_code.h"
#include "cc/version.h"
#include "cc/wake_up.h"
#include "controller.h"
#include "dravon/clock.h"
#include "dravonlog.h"
#include "link/serial_link.h"
#include "model/records.h"

namespace {

// (class, command) pairs that answer with a report.
struct GetRow {
  uint8_t cc;
  std::initializer_list<uint8_t> cmds;
};
const GetRow kGetCommands[] = {
    {COMMAND_CLASS_BASIC, {BASIC_GET}},
    {COMMAND_CLASS_SWITCH_BINARY, {SWITCH_BINARY_GET}},
    {COMMAND_CLASS_SWITCH_MULTILEVEL, {SWITCH_MULTILEVEL_GET}},
    {COMMAND_CLASS_BATTERY, {BATTERY_GET}},
    {COMMAND_CLASS_SENSOR_BINARY, {SENSOR_BINARY_SUPPORTED_GET_SENSOR, SENSOR_BINARY_GET}},
    {COMMAND_CLASS_SENSOR_MULTILEVEL,
     {SENSOR_MULTILEVEL_SUPPORTED_GET_SENSOR, SENSOR_MULTILEVEL_SUPPORTED_GET_SCALE, SENSOR_MULTILEVEL_GET}},
    {COMMAND_CLASS_METER, {METER_GET, METER_SUPPORTED_GET}},
    {COMMAND_CLASS_MULTI_CHANNEL,
     {MULTI_INSTANCE_GET, MULTI_CHANNEL_END_POINT_GET, MULTI_CHANNEL_CAPABILITY_GET, MULTI_CHANNEL_END_POINT_FIND}},
    {COMMAND_CLASS_DOOR_LOCK, {DOOR_LOCK_OPERATION_GET, DOOR_LOCK_CONFIGURATION_GET}},
    {COMMAND_CLASS_ASSOCIATION, {ASSOCIATION_GET, ASSOCIATION_GROUPINGS_GET}},
    {COMMAND_CLASS_USER_CODE, {USER_CODE_GET, USERS_NUMBER_GET}},
    {COMMAND_CLASS_CONFIGURATION, {CONFIGURATION_GET, CONFIGURATION_BULK_GET}},
    {COMMAND_CLASS_NOTIFICATION, {NOTIFICATION_GET, NOTIFICATION_SUPPORTED_GET}},
    {COMMAND_CLASS_MANUFACTURER_SPECIFIC, {MANUFACTURER_SPECIFIC_GET, DEVICE_SPECIFIC_GET}},
    {COMMAND_CLASS_WAKE_UP, {WAKE_UP_INTERVAL_GET, WAKE_UP_INTERVAL_CAPABILITIES_GET}},
    {COMMAND_CLASS_VERSION, {VERSION_GET, VERSION_COMMAND_CLASS_GET}},
    {COMMAND_CLASS_SECURITY,
     {SECURITY_COMMANDS_SUPPORTED_GET, SECURITY_SCHEME_GET, NETWORK_KEY_SET, SECURITY_NONCE_GET}},
    {COMMAND_CLASS_SENSOR_ALARM, {SENSOR_ALARM_GET, SENSOR_ALARM_SUPPORTED_GET}},
};

bool IsConfigurationGet(uint8_t cc, uint8_t cmd) {
  return cc == COMMAND_CLASS_CONFIGURATION && cmd == CONFIGURATION_GET;
}

int GetFromBytes(const uint8_t* d, size_t n) {
  if (n < 2) return 0;
  if (d[0] == COMMAND_CLASS_MULTI_CHANNEL && d[1] == MULTI_CHANNEL_CMD_ENCAP && n >= 6)
    return IsCCGetCommand(d[4], d[5]);
  return IsCCGetCommand(d[0], d[1]);
}

bool UseS0(RFDongle* m, const ChInfo* ch, const uint8_t* d, size_t n, uint8_t force, bool s0ListTakes98) {
  if (!ch || n < 2 || m->isNosecure == 1 || ch->secure != 1) return false;
  if (IsAlwaysSecureCommand(d[0], d[1]) || force == 1) return true;
  return CheckIsSecurityCmd(ch, d[0]) && (s0ListTakes98 || d[0] != COMMAND_CLASS_SECURITY);
}

uint8_t QueueAndMaybeWait(RFDongle* m, const CmdInfo& cmd, bool isWait, uint8_t waitCc, uint8_t waitCmd) {
  UartPacketPtr p;
  if (!CreateZWavePacketFromZWaveCmd(m, &p, 0, isWait ? 1 : 0, &cmd) || !_CommonSendZWaveCmd(m, std::move(p))) {
    DRAVON_LOG(3, TAG_CORE, "SendZWaveCmdNormal ZWAVE_SEND_CMD_RESULT_INTER_ERR\n");
    return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  }
  if (isWait) return WaitZWaveCCResponse(m, cmd.gid, waitCc, waitCmd, 3000);
  DRAVON_LOG(2, TAG_CORE, "Send Command OK, No Wait Resp.\n");
  return ZWAVE_SEND_CMD_RESULT_OK;
}

// The S0 form: ask the node for a nonce, then send the command in one Message Encapsulation, or in
// two when it is 27 bytes or longer (the second under the nonce the node sends with the first).
uint8_t SendS0(RFDongle* m, uint16_t gid, uint8_t endPoint, const uint8_t* data, int length, bool isWait) {
  CmdInfo nonceGet;
  FillZWaveCmdToApiInfo(&nonceGet, gid, 2, {COMMAND_CLASS_SECURITY, SECURITY_NONCE_GET});
  nonceGet.endPoint = endPoint;
  DRAVON_LOG(2, TAG_CORE, "%s Send Get Security Nonce.\n", __func__);
  UartPacketPtr p;
  if (!CreateZWavePacketFromZWaveCmd(m, &p, 0, 1, &nonceGet) || !_CommonSendZWaveCmd(m, std::move(p)))
    return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  uint8_t res = WaitZWaveCCResponse(m, gid, COMMAND_CLASS_SECURITY, SECURITY_NONCE_GET, 3000);
  if (res != ZWAVE_SEND_CMD_RESULT_OK) return res;
  DRAVON_LOG(2, TAG_CORE, "got report!!!!!\n");
  uint8_t buf[128] = {};
  const int n = length > 128 ? 128 : length;
  memcpy(buf, data, n);
  const uint8_t own = m->nodeid;
  CmdInfo enc;
  if (n < 27) {
    if (!EncryptDataInAes(m, SECURITY_MESSAGE_ENCAPSULATION, 0x00, buf, n, gid, own, &enc)) {
      DRAVON_LOG(2, TAG_CORE, "Can't get nonce? gid:%d\n", gid);
      return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
    }
    enc.endPoint = endPoint;
    res = QueueAndMaybeWait(m, enc, isWait, data[0], data[1]);
  } else {
    DRAVON_LOG(2, TAG_CORE, "prepare to separate the packet\n");
    const uint8_t c = static_cast<uint8_t>((++ctl().sequences.gLastSecuritySeq) & 0x0F);
    if (!EncryptDataInAes(m, SECURITY_MESSAGE_ENCAPSULATION_NONCE_GET, static_cast<uint8_t>(0x10 + c), buf, 26, gid,
                          own, &enc)) {
      DRAVON_LOG(2, TAG_CORE, "Can't get nonce? gid:%d\n", gid);
      return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
    }
    enc.endPoint = endPoint;
    res = QueueAndMaybeWait(m, enc, true, COMMAND_CLASS_SECURITY, SECURITY_MESSAGE_ENCAPSULATION_NONCE_GET);
    if (res == ZWAVE_SEND_CMD_RESULT_OK) {
      DRAVON_LOG(2, TAG_CORE, "ready to send the second frame\n");
      if (EncryptDataInAes(m, SECURITY_MESSAGE_ENCAPSULATION, static_cast<uint8_t>(0x30 + c), buf + 26, n - 26, gid,
                           own, &enc)) {
        enc.endPoint = endPoint;
        res = QueueAndMaybeWait(m, enc, isWait, data[0], data[1]);
      } else {
        res = ZWAVE_SEND_CMD_RESULT_INTER_ERR;
      }
    }
  }
  RemoveEncryptNonce(m, GetDeviceIDFromGID(gid));
  return res;
}

void RetryPause(int attempt) {
  DV_Sleep(30 + rand() % 50);
  DRAVON_LOG(2, TAG_CORE, "%s retry again %d.\n", __func__, attempt);
}
}  // namespace

void FillZWaveCmdToApiInfo(CmdInfo* cmd, uint16_t gid, int count, std::initializer_list<int> bytes) {
  if (!cmd) return;
  DRAVON_LOG(3, TAG_CORE, "FillZWaveCmdToApiInfo count:%d\n", count);
  *cmd = CmdInfo{};
  if (count > 128) count = 128;
  if (count < 0) count = 0;
  int i = 0;
  for (int b : bytes) {
    if (i >= count || b == -1) break;
    cmd->data[i++] = static_cast<uint8_t>(b);
  }
  cmd->length = static_cast<uint8_t>(count);
  cmd->gid = gid;
  DRAVON_LOG(3, TAG_CORE, "FillZWaveCmdToApiInfo filled:%d\n", i);
}

int IsCCGetCommand(uint8_t cc, uint8_t command) {
  for (const auto& row : kGetCommands)
    if (row.cc == cc)
      for (uint8_t c : row.cmds)
        if (c == command) return 1;
  return 0;
}

int GetCCGetCommandInfo(const CmdInfo* cmd) { return cmd ? GetFromBytes(cmd->data, cmd->length) : 0; }

int IsAlwaysSecureCommand(uint8_t cc, uint8_t command) {
  if (cc != COMMAND_CLASS_SECURITY) return 0;
  switch (command) {
    case SECURITY_COMMANDS_SUPPORTED_GET:
    case SECURITY_COMMANDS_SUPPORTED_REPORT:
    case SECURITY_SCHEME_REPORT:
    case NETWORK_KEY_SET:
    case NETWORK_KEY_VERIFY:
    case SECURITY_SCHEME_INHERIT:
    case SECURITY_MESSAGE_ENCAPSULATION:
    case SECURITY_MESSAGE_ENCAPSULATION_NONCE_GET:
      return 1;
    default:
      return 0;
  }
}

uint8_t GetZWavePacketToken(RFDongle* m) {
  uint8_t t = m->token.load();
  uint8_t next;
  do {
    next = static_cast<uint8_t>(t + 1);
    if (next < 11) next = 11;
  } while (!m->token.compare_exchange_weak(t, next));
  return t;
}

int _CommonSendZWaveCmd(RFDongle* m, UartPacketPtr p) {
  if (!m || !p) {
    DRAVON_LOG(6, TAG_CORE, "CommonSendZWaveCmd packet or dongle is NULL!\n");
    return 0;
  }
  size_t size;
  {
    std::lock_guard<std::mutex> g(m->sendLock);
    if (m->sendQueue.size() >= kSendQueueLimit) return 0;
    const uint16_t gid = p->gid;
    m->sendQueue.push_back(std::move(p));
    size = m->sendQueue.size();
    DRAVON_LOG(4, TAG_CORE, "++++++++++++++++Send gid:%d s:%d\n", gid, static_cast<int>(size));
  }
  WakeSerialThread(m);
  return 1;
}

int _CommonSendZWaveCmdToWaitQueue(RFDongle* m, UartPacketPtr p) {
  if (!m || !p) {
    DRAVON_LOG(6, TAG_CORE, "CommonSendZWaveCmdToWaitQueue failed!\n");
    return 0;
  }
  const uint16_t gid = p->gid;
  {
    std::lock_guard<std::mutex> g(m->parkedLock);
    if (m->parkedList.size() >= kParkedLimit) {
      DRAVON_LOG(6, TAG_CORE, "CommonSendZWaveCmdToWaitQueue failed!\n");
      return 0;
    }
    m->parkedList.push_back(std::move(p));
  }
  if (DevInfoPtr dev = GetDeviceFromDongle(m, gid)) {
    uint8_t queued;
    {
      std::lock_guard<std::recursive_mutex> g(dev->channelsLock);  // the database writer reads the count
      queued = ++dev->queuedCount;
    }
    DRAVON_LOG(3, TAG_CORE, "Device queue count:%d, gid:%d\n", queued, gid);
  }
  return 1;
}

uint8_t SendZWaveCmdAutoCheck(CmdInfo* cmd, int sendNow) {
  if (cmd && !sendNow && !IsDeviceSendCmdInstantly(cmd->gid)) return SendZWaveCmdToQueue(cmd);
  return SendZWaveCmdInstantly(cmd, 0);
}

uint8_t SendZWaveCmdInstantly(CmdInfo* cmd, int noWait) {
  DRAVON_LOG(2, TAG_CORE, "++++++++++ enter %s ++++++++++ (%d)\n", __func__,
             static_cast<int>(++ctl().sequences.gSendCount));
  if (!cmd) {
    DRAVON_LOG(6, TAG_CORE, "leave %s Send Cmd Class Normal pZWaveCmd is NULL.\n", __func__);
    return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  }
  const uint16_t gid = cmd->gid;
  const bool broadcast = gid == 0xFF;
  RFDongle* m;
  if (broadcast) {
    DRAVON_LOG(6, TAG_CORE, " gid:%d\n", gid);
    m = GetDongleFromGlobalDeviceID(0x0100);
  } else {
    m = GetDongleFromGlobalDeviceID(gid);
  }
  if (!m) {
    DRAVON_LOG(6, TAG_CORE, "leave %s dongle is NULL. gid:%d\n", __func__, gid);
    return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  }
  DevInfoPtr dev;
  ChInfoPtr ch;
  if (!broadcast) {
    dev = GetDeviceFromDongle(m, gid);
    if (!dev) {
      DRAVON_LOG(6, TAG_CORE, "leave %s Device is NULL? gid:%d\n", __func__, gid);
      return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
    }
    ch = GetChannelFromDevice(dev, cmd->endPoint);
    if (!ch) {
      DRAVON_LOG(6, TAG_CORE, "leave %s Channel is NULL? gid:%d,ch:%d\n", __func__, gid, cmd->endPoint);
      return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
    }
  }
  const bool isWait = !noWait && GetCCGetCommandInfo(cmd);
  const uint8_t cc = cmd->data[0], command = cmd->data[1];
  DRAVON_LOG(3, TAG_CORE, "Send Cmd Class Normal, cmd=%02X, subCmd=%02X, gid:%d, ch:%d, isWait=%d\n", cc, command,
             gid, cmd->endPoint, isWait ? 1 : 0);
  // A node that sent an intact CRC-16 envelope gets the next command in one; the mark is stored.
  bool crc16 = false;
  if (ch && cmd->length + 4 <= 128) {
    std::lock_guard<std::recursive_mutex> g(dev->channelsLock);
    crc16 = ch->crc16 == 1;
    ch->crc16 = 0;
  }
  if (crc16) {
    CmdInfo wrapped = *cmd;
    const uint8_t head[2] = {COMMAND_CLASS_CRC_16_ENCAP, CRC_16_ENCAP};
    wrapped.data[0] = head[0];
    wrapped.data[1] = head[1];
    memcpy(wrapped.data + 2, cmd->data, cmd->length);
    const uint16_t crc = ZW_CreateCrc16(head, 2, cmd->data, cmd->length);
    wrapped.data[2 + cmd->length] = static_cast<uint8_t>(crc >> 8);
    wrapped.data[3 + cmd->length] = static_cast<uint8_t>(crc & 0xFF);
    wrapped.length = static_cast<uint8_t>(cmd->length + 4);
    return QueueAndMaybeWait(m, wrapped, isWait, cc, command);
  }
  if (!broadcast && UseS0(m, ch.get(), cmd->data, cmd->length, cmd->isForceSecurity, false))
    return SendS0(m, gid, cmd->endPoint, cmd->data, cmd->length, isWait);
  return QueueAndMaybeWait(m, *cmd, isWait, cc, command);
}

uint8_t SendZWaveCmdInstantlyWithRetry(CmdInfo* cmd, int noWait) {
  RFDongle* m = cmd ? GetDongleFromGlobalDeviceID(cmd->gid == 0xFF ? 0x0100 : cmd->gid) : nullptr;
  if (!cmd || !m) {
    DRAVON_LOG(6, TAG_CORE, "leave %s dongle is NULL. gid:%d\n", __func__, cmd ? cmd->gid : 0);
    return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  }
  if (CheckBlackDevice(m, cmd->gid)) {
    DRAVON_LOG(2, TAG_CORE, "STOP sending command. the gid=%d is in black list.\n", cmd->gid);
    return SendZWaveCmdInstantly(cmd, noWait);
  }
  uint8_t res = 0;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    res = SendZWaveCmdInstantly(cmd, noWait);
    if (res == ZWAVE_SEND_CMD_RESULT_OK) return res;
    if (attempt < 3) RetryPause(attempt);
  }
  if (!IsConfigurationGet(cmd->data[0], cmd->data[1])) {
    DRAVON_LOG(4, TAG_CORE, "%s add gid:%d to black list res:%d.\n", __func__, cmd->gid, res);
    AddOneBlackDevice(m, cmd->gid);
  }
  return res;
}

uint8_t SendZWaveCmdToQueue(CmdInfo* cmd) {
  RFDongle* m = cmd ? GetDongleFromGlobalDeviceID(cmd->gid) : nullptr;
  UartPacketPtr p;
  if (!m || !CreateZWavePacketFromZWaveCmd(m, &p, 0, GetCCGetCommandInfo(cmd) ? 1 : 0, cmd) ||
      !_CommonSendZWaveCmdToWaitQueue(m, std::move(p)))
    return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  return ZWAVE_SEND_CMD_RESULT_OK;
}

uint8_t SendZWaveCmdInstantlyByRawData(RFDongle* m, uint16_t gid, uint8_t callbackId, const uint8_t* frame,
                                       size_t n) {
  DRAVON_LOG(2, TAG_CORE, "++++++++++ enter %s ++++++++++ (%d)\n", __func__,
             static_cast<int>(++ctl().sequences.gSendCount));
  if (!frame || n < 2) return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  const bool serialApi = frame[0] == SOF && n > 3;
  const bool wait = serialApi && IsSerialFuncWithCallback(frame[3]);
  const bool longWait = serialApi && frame[3] == FUNC_ID_ZW_SET_DEFAULT;
  DRAVON_LOG(2, TAG_CORE, "Send Cmd Normal (RAWDATA), cmd=%02X, gid:%d, wait:%d\n", serialApi ? frame[3] : frame[2],
             gid, wait ? 1 : 0);
  if (!m) {
    DRAVON_LOG(6, TAG_CORE, "leave %s dongle is NULL. gid:%d\n", __func__, gid);
    return ZWAVE_SEND_CMD_RESULT_TIMEOUT;
  }
  if (gid == 0) gid = GetGlobalDeviceID(m->id, 0);
  UartPacketPtr p;
  if (!CreateZWavePacketFromRawdata(m, &p, gid, callbackId, wait ? 1 : 0, frame, n)) {
    DRAVON_LOG(3, TAG_CORE, "SendZWaveCmdNormalByRawData ZWAVE_SEND_CMD_RESULT_INTER_ERR\n");
    return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  }
  std::shared_ptr<WaitSlot> slot;
  if (wait) p->slot = slot = std::make_shared<WaitSlot>();
  if (!_CommonSendZWaveCmd(m, std::move(p))) {
    DRAVON_LOG(3, TAG_CORE, "SendZWaveCmdNormalByRawData ZWAVE_SEND_CMD_RESULT_INTER_ERR\n");
    return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  }
  if (!wait) {
    DRAVON_LOG(2, TAG_CORE, "Send Command OK (RAWDATA), No Wait Response.\n");
    return ZWAVE_SEND_CMD_RESULT_OK;
  }
  return WaitZWaveResponseAndGetResultCode(m, slot.get(), gid, longWait ? 15000 : 3000);
}

uint8_t SendZWaveCmdToQueueByRawData(RFDongle* m, uint16_t gid, uint8_t callbackId, const uint8_t* frame, size_t n) {
  UartPacketPtr p;
  if (!m || !CreateZWavePacketFromRawdata(m, &p, gid, callbackId, 0, frame, n) ||
      !_CommonSendZWaveCmdToWaitQueue(m, std::move(p)))
    return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  return ZWAVE_SEND_CMD_RESULT_OK;
}

uint8_t SendZWavePacket(RFDongle* m, UartPacket* packet, int noWait) {
  if (!m || !packet) {
    DRAVON_LOG(6, TAG_CORE, "leave %s dongle or packet is NULL.\n", __func__);
    return ZWAVE_SEND_CMD_RESULT_TIMEOUT;
  }
  DevInfoPtr dev = GetDeviceFromDongle(m, packet->gid);
  if (!dev) {
    DRAVON_LOG(6, TAG_CORE, "Device is NULL? gid:%d\n", packet->gid);
    return ZWAVE_SEND_CMD_RESULT_TIMEOUT;
  }
  ChInfoPtr ch = GetChannelFromDevice(dev, packet->endPoint);
  if (!ch) return ZWAVE_SEND_CMD_RESULT_TIMEOUT;
  const auto& f = packet->frame;
  const bool hasCc = f.size() >= 8 && f[3] == FUNC_ID_ZW_SEND_DATA;
  // Command bytes of a send-data frame: count at byte 5, the bytes from byte 6 on.
  const size_t count = hasCc ? std::min<size_t>(f[5], f.size() - 8) : 0;
  if (hasCc) packet->waitReport = noWait ? 0 : static_cast<uint8_t>(GetFromBytes(f.data() + 6, count));
  DRAVON_LOG(2, TAG_CORE, "isNosecure = %d\n", m->isNosecure.load());
  DRAVON_LOG(2, TAG_CORE, "isSecurityNetwork = %d\n", ch->secure);
  DRAVON_LOG(2, TAG_CORE, "isForceSecurity = %d\n", packet->isForceSecurity);
  const bool isWait = packet->waitReport != 0;
  if (hasCc && count >= 2 && UseS0(m, ch.get(), f.data() + 6, count, packet->isForceSecurity, true)) {
    const uint8_t res = SendS0(m, packet->gid, packet->endPoint, f.data() + 6, static_cast<int>(count), isWait);
    return res == ZWAVE_SEND_CMD_RESULT_INTER_ERR ? uint8_t{ZWAVE_SEND_CMD_RESULT_TIMEOUT} : res;
  }
  if (!_CommonSendZWaveCmd(m, CopyUartPacket(*packet))) return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  if (isWait && count >= 2) return WaitZWaveCCResponse(m, packet->gid, f[6], f[7], 3000);
  DRAVON_LOG(2, TAG_CORE, "Send Command OK, No Wait Resp.\n");
  return ZWAVE_SEND_CMD_RESULT_OK;
}

uint8_t SendZWavePacketWithRetry(RFDongle* m, UartPacketPtr packet, int noWait) {
  if (!m) {
    DRAVON_LOG(6, TAG_CORE, "leave %s dongle is NULL.\n", __func__);
    return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  }
  if (!packet) {
    DRAVON_LOG(6, TAG_CORE, "leave %s packet is NULL.\n", __func__);
    return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  }
  if (CheckBlackDevice(m, packet->gid)) {
    DRAVON_LOG(2, TAG_CORE, "STOP sending command. the gid=%d is in black list.\n", packet->gid);
    return ZWAVE_SEND_CMD_RESULT_BLACKLIST;
  }
  uint8_t res = 0;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    res = SendZWavePacket(m, packet.get(), noWait);
    if (res == ZWAVE_SEND_CMD_RESULT_OK) return res;
    if (attempt < 3) RetryPause(attempt);
  }
  const auto& f = packet->frame;
  if (!(f.size() >= 8 && IsConfigurationGet(f[6], f[7]))) {
    DRAVON_LOG(2, TAG_CORE, "%s add gid:%d to black list res:%d.\n", __func__, packet->gid, res);
    AddOneBlackDevice(m, packet->gid);
  }
  return res;
}

namespace {
// The waits used to poll every 10 ms; their time-outs and the "loop" counts they log keep that
// scale: a wait of t ms ends t / 10 + 1 polls (10 ms each) after it began, 1210 ms for t <= 0.
dravon::Clock::duration WaitLength(int timeoutMs) {
  return std::chrono::milliseconds(10 * (timeoutMs <= 0 ? 121 : timeoutMs / 10 + 1));
}
int Loops(dravon::Clock::duration elapsed) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 10);
}

// Blocks the calling sender on the module's answer condition until `got` or the wait's end; the
// serial thread notifies after posting a result or a report. Takes the module's wait lock.
bool WaitForAnswer(RFDongle* m, int timeoutMs, dravon::Clock::duration* elapsed, const std::function<bool()>& got) {
  dravon::Clock& clock = dravon::Clock::get();
  const auto start = clock.now();
  bool ok;
  if (m) {
    std::unique_lock<std::mutex> lock(m->wake.waitLock);
    ok = clock.wait_until(lock, m->wake.answered, start + WaitLength(timeoutMs), got);
  } else {
    clock.sleep_for(WaitLength(timeoutMs));
    ok = false;
  }
  *elapsed = clock.now() - start;
  return ok;
}

// The in-flight request's "waits for a report" flag and command class, for a time-out's log line;
// the serial thread writes them under the send lock.
struct InFlightNote {
  int isWCR = 0, cc = 0;
};
InFlightNote NoteInFlight(RFDongle* m) {
  if (!m) return {};
  std::lock_guard<std::mutex> g(m->sendLock);
  return {m->isWCR, m->inFlightCc};
}
}  // namespace

uint8_t WaitZWaveResponseAndGetResultCode(RFDongle* m, WaitSlot* slot, uint16_t gid, int timeoutMs) {
  uint8_t r = 0;
  dravon::Clock::duration elapsed;
  if (WaitForAnswer(m, timeoutMs, &elapsed, [&] { return slot && (r = slot->result.exchange(0)) != 0; })) {
    DRAVON_LOG(2, TAG_CORE, "WaitZWaveResponseAndGetResultCode got result,loop:%d, gid:%d\n", Loops(elapsed), gid);
    return r;
  }
  const InFlightNote note = NoteInFlight(m);
  DRAVON_LOG(2, TAG_CORE,
             "WaitZWaveResponseAndGetResultCode wait time:%d, loop:%d, timeout!! isWCR:%d, zCmd:0x%02X\n", timeoutMs,
             Loops(elapsed), note.isWCR, note.cc);
  return ZWAVE_SEND_CMD_RESULT_TIMEOUT;
}

uint8_t WaitZWaveCCResponse(RFDongle* m, uint16_t gid, uint8_t cc, uint8_t command, int timeoutMs) {
  dravon::Clock::duration elapsed;
  if (WaitForAnswer(m, timeoutMs, &elapsed, [&] { return IsGetZWReceivedCmd(m, gid, cc, command) != 0; })) {
    DRAVON_LOG(2, TAG_CORE, "WaitZWaveCCResponse got result,loop:%d, gid:%d, reqSubCmd:%02X\n", Loops(elapsed), gid,
               command);
    return ZWAVE_SEND_CMD_RESULT_OK;
  }
  DRAVON_LOG(2, TAG_CORE, "WaitZWaveCCResponse wait time:%d, loop:%d, timeout!! isWCR:%d, zCmd:0x%02X\n", timeoutMs,
             Loops(elapsed), NoteInFlight(m).isWCR, cc);
  return ZWAVE_SEND_CMD_RESULT_TIMEOUT;
}

int IsDeviceSendCmdInstantly(uint16_t gid) {
  if (GetDeviceIDFromGID(gid) == 0xFF) return 1;
  RFDongle* m = GetDongleFromGlobalDeviceID(gid);
  if (!m) return 0;
  return IsChannelListenOrFlirs(GetBaseChannel(GetDeviceFromDongle(m, gid)).get());
}
