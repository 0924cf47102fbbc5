// Command-class dispatch of a node's application command: the outer wrappings (multi-command, S0
// message encapsulation, CRC-16) come off, the handler record is built without its multi-channel
// envelope, and the table below calls the handler of the class and command. Serial thread only.
// Every length taken from a received command is checked against the bytes that are there; a
// command that does not fit is dropped and logged, and is not recorded as received.
#include <cstring>

#include "cc/crc16.h"
#include "cc/handlers.h"
#include "cc/senders.h"
#include "controller.h"
#include "dravonlog.h"
#include "jobs/jobs.h"
#include "jobs/timer.h"
#include "link/receive_dispatch.h"
#include "link/send_engine.h"
#include "model/records.h"
#include "outside.h"

namespace {

// Frame bytes before the command of an application command: SOF, LEN, type, function, receive
// status, source node, command length.
constexpr size_t kCommandOffset = 7;
constexpr int kAnyCommand = -1;
constexpr uint32_t kAlwaysBaseChannelCode = 0x0B001001;

struct Context {
  RFDongle* module;
  DevInfo* dev;
  ChInfo* ch;
  const CmdInfo* rec;
};

struct Row {
  uint8_t cc;
  int cmd;            // kAnyCommand: every command of the class without a row of its own
  uint8_t minLength;  // record bytes up to the last field the handler reads at a fixed position
  void (*handle)(const Context&);
};

void Dropped(const char* what, int length, uint16_t gid) {
  DRAVON_LOG(5, TAG_CORE, "%s (%d bytes) does not fit, dropped, gid:%d\n", what, length, gid);
}

// A Get the node is asked for from the serial thread: it may not wait here for the report that only
// this thread can receive, so it goes out from the quick job worker, or is parked for a sleeping node.
void AskNodeLater(RFDongle* m, uint16_t gid, uint8_t cc, uint8_t cmd) {
  CmdInfo get;
  FillZWaveCmdToApiInfo(&get, gid, 2, {cc, cmd});
  if (IsDeviceSendCmdInstantly(gid))
    QueueCmdInfoJob(m, &get);
  else
    SendZWaveCmdToQueue(&get);
}

bool IsTwoRelaySmartSwitch(uint32_t code) { return code == 0x01010167 || code == 0x01010173; }

void CapabilityReport(const Context& c) {
  if (IsTwoRelaySmartSwitch(c.dev->globalProductCode) && ctl().capability.getcap_armed == 1) {
    const uint8_t count = ++ctl().capability.getcapreportflag;
    ctl().capability.enable_getcap = 10;
    ctl().capability.kvrtgid = c.rec->gid;
    DRAVON_LOG(4, TAG_CORE, " mutichan_cap_report gid:%d,kvrtgid:%d,getcapreportflag:%d \n", c.rec->gid, c.rec->gid,
               count);
  }
  HZCC_MultiChannelCapabilityReport(c.dev, c.rec);
}

void DoorLockTrace(const Context& c) {
  DRAVON_LOG(4, TAG_CORE, "1.DoorLockOperationSet gid:%d, ch:%d, data2=%d\n", c.rec->gid, c.ch->chid,
             c.rec->data[1]);
}

void SecurityTrace(const Context& c) {
  DRAVON_LOG(2, TAG_CORE, "Enter case COMMAND_CLASS_SECURITY subCmd=%d\n", c.rec->data[1]);
}

void NetworkKeySet(const Context& c) {
  SecurityTrace(c);
  c.ch->secure = 1;
  c.module->securityConverted = 1;
  HZCC_SecurityNetworkKeySet(c.ch, c.rec);
  c.module->securityProcessing = 10;
}

// (class, command) -> handler. Lengths count from the class byte.
const Row kRows[] = {
    {0x20, 0x01, 3, [](const Context& c) { HZCC_BasicSet(c.dev, c.ch, c.rec); }},
    {0x20, 0x02, 2, [](const Context& c) { HZCC_BasicGet(c.dev, c.ch, c.rec); }},
    {0x20, 0x03, 3, [](const Context& c) { HZCC_BasicReport(c.dev, c.ch, c.rec); }},
    {0x25, 0x03, 3,
     [](const Context& c) {
       HZCC_SwitchBinaryReport(c.dev, c.ch, c.rec);
       DRAVON_LOG(3, TAG_CORE, "SWITCH_BINARY_REPORT gid:%d, ch:%d\n", c.rec->gid, c.ch->chid);
     }},
    {0x26, 0x01, 3, [](const Context& c) { HZCC_SwitchMultiLevelSet(c.dev, c.ch, c.rec); }},
    {0x26, 0x03, 3, [](const Context& c) { HZCC_SwitchMultiLevelReport(c.dev, c.ch, c.rec); }},
    {0x26, 0x04, 2, [](const Context& c) { AskNodeLater(c.module, c.rec->gid, 0x26, 0x02); }},
    {0x26, 0x05, 2, [](const Context& c) { AskNodeLater(c.module, c.rec->gid, 0x26, 0x02); }},
    {0x27, 0x03, 3, [](const Context& c) { HZCC_SwitchAllReport(c.ch, c.rec); }},
    {0x30, 0x03, 3, [](const Context& c) { HZCC_SensorBinaryReport(c.dev, c.rec); }},
    {0x30, 0x04, 2, [](const Context& c) { HZCC_SensorBinarySupportReport(c.dev, c.rec); }},
    {0x31, 0x02, 2, [](const Context& c) { HZCC_SensorMultilevelSupportReport(c.dev, c.rec); }},
    {0x31, 0x05, 4, [](const Context& c) { HZCC_SensorMultilevelReport(c.dev, c.rec); }},
    {0x32, 0x02, 4, [](const Context& c) { HZCC_MeterReport(c.dev, c.ch, c.rec); }},
    {0x33, 0x04, 4, [](const Context& c) { HZCC_SwitchColorReport(c.ch, c.rec); }},
    {0x40, 0x03, 2, [](const Context& c) { HZCC_ThermostatModeReport(c.dev, c.rec); }},
    {0x43, 0x03, 2, [](const Context& c) { HZCC_ThermostatSetpointReport(c.dev, c.rec); }},
    {0x44, 0x03, 2, [](const Context& c) { HZCC_ThermostatFanModeReport(c.dev, c.rec); }},
    {0x59, 0x01, 3, [](const Context& c) { HZCC_AGIGroupNameGet(c.module, c.rec); }},
    {0x59, 0x03, 4, [](const Context& c) { HZCC_AGIInfoGet(c.module, c.rec); }},
    {0x59, 0x05, 4, [](const Context& c) { HZCC_AGICommandListGet(c.module, c.rec); }},
    {0x5B, 0x03, 5, [](const Context& c) { HZCC_CentralSceneReport(c.dev, c.rec); }},
    {0x5E, 0x01, 2, [](const Context& c) { HZCC_ZWavePlusInfoGet(c.module, c.rec); }},
    {0x60, 0x08, 4, [](const Context& c) { HZCC_MultiChannelEndPointReport(c.dev, c.rec); }},
    {0x60, 0x0A, 3, CapabilityReport},
    {0x62, 0x01, 3,
     [](const Context& c) {
       DoorLockTrace(c);
       DRAVON_LOG(4, TAG_CORE, "2. DoorLockOperationSet gid:%d, ch:%d\n", c.rec->gid, c.ch->chid);
       HZCC_DoorLockOperationSet(c.ch, c.rec);
     }},
    {0x62, 0x03, 3,
     [](const Context& c) {
       DoorLockTrace(c);
       HZCC_DoorLockOperationReport(c.ch, c.rec);
     }},
    {0x62, kAnyCommand, 2, DoorLockTrace},
    {0x63, 0x03, 4, [](const Context& c) { HZCC_Usercode_Report(c.dev, c.rec); }},
    {0x63, 0x05, 3, [](const Context& c) { HZCC_UsersNumberReport(c.dev, c.rec); }},
    {0x6F, 0x01, 2, [](const Context& c) { HZCC_EntryControlNotification(c.ch, c.rec); }},
    {0x70, 0x06, 4, [](const Context& c) { HZCC_ConfigurationReport(c.dev, c.rec); }},
    {0x71, 0x05, 4, [](const Context& c) { HZCC_NotificationReport(c.dev, c.rec); }},
    {0x71, 0x08, 2, [](const Context& c) { HZCC_NotificationSupportReport(c.dev, c.rec); }},
    {0x72, 0x04, 2, [](const Context& c) { HZCC_ManufacturerSpecificGet(c.module, c.rec); }},
    {0x72, 0x05, 8, [](const Context& c) { HZCC_ManufacturerSpecificReport(c.dev, c.rec); }},
    {0x72, 0x06, 2, [](const Context& c) { HZCC_DeviceSpecificGet(c.module, c.rec); }},
    {0x73, 0x01, 4, [](const Context& c) { HZCC_PowerlevelSet(c.module, c.rec); }},
    {0x73, 0x02, 2,
     [](const Context& c) {
       c.module->powerlevelGid = c.rec->gid;
       HZCC_PowerlevelGet(c.module, c.rec);
     }},
    {0x73, 0x04, 6, [](const Context& c) { HZCC_PowerlevelTestNodeSet(c.module, c.rec); }},
    {0x73, 0x05, 2, [](const Context& c) { HZCC_PowerlevelTestNodeGet(c.module, c.rec); }},
    {0x7A, 0x02, 6, [](const Context& c) { HZCC_FirmwareMDReport(c.module, c.rec); }},
    {0x7A, 0x04, 3, [](const Context& c) { HZCC_FirmwareUpdateMDRequestReport(c.dev, c.rec); }},
    {0x7A, 0x05, 5, [](const Context& c) { HZCC_FirmwareUpdateMDGet(c.module, c.rec); }},
    {0x7A, 0x07, 3, [](const Context& c) { HZCC_FirmwareUpdateMDStatusReport(c.module, c.rec); }},
    {0x80, 0x03, 3, [](const Context& c) { HZCC_BatteryReport(c.dev, c.rec); }},
    {0x82, kAnyCommand, 2, [](const Context& c) { AskNodeLater(c.module, c.rec->gid, 0x20, 0x02); }},
    {0x84, 0x06, 6, [](const Context& c) { HZCC_WakeUpIntervalReport(c.dev, c.rec); }},
    {0x84, 0x07, 2,
     [](const Context& c) {
       DRAVON_LOG(2, TAG_CORE, "received wakeup gid=%d\n", c.rec->gid);
       if (!IsChannelListenOrFlirs(c.ch)) SetWakeupFlag(c.module, c.rec->gid, 1, 1);
     }},
    {0x85, 0x01, 4,
     [](const Context& c) {
       if (c.rec->data[2] == 1 && c.rec->data[3] != 0) c.module->lifelineNodeId = c.rec->data[3];
     }},
    {0x85, 0x02, 3, [](const Context& c) { HZCC_AssociationGet(c.module, c.rec); }},
    {0x85, 0x03, 5, [](const Context& c) { HZCC_AssociationReport(c.ch, c.rec); }},
    // Remove without a group or node names them all: the absent bytes read as 0.
    {0x85, 0x04, 2,
     [](const Context& c) {
       const uint8_t group = c.rec->data[2], node = c.rec->data[3];
       if (group <= 1 && (node == 0 || node == c.module->lifelineNodeId)) c.module->lifelineNodeId = 0;
     }},
    {0x85, 0x05, 2, [](const Context& c) { HZCC_AssociationGroupingsGet(c.module, c.rec); }},
    {0x85, 0x06, 3, [](const Context& c) { HZCC_AssociationGroupingsReport(c.ch, c.rec); }},
    {0x85, 0x0B, 2, [](const Context& c) { HZCC_AssociationSpecificGroupGet(c.module, c.rec); }},
    {0x86, 0x11, 2, [](const Context& c) { HZCC_VersionGet(c.module, c.rec); }},
    {0x86, 0x12, 7, [](const Context& c) { HZCC_VersionReport(c.dev, c.rec); }},
    {0x86, 0x13, 3, [](const Context& c) { HZCC_VersionCommandClassGet(c.module, c.rec); }},
    {0x86, 0x14, 4, [](const Context& c) { HZCC_VersionCommandClassReport(c.dev, c.rec); }},
    {0x8E, 0x03, 5, [](const Context& c) { HZCC_MutiChannelAssociationReport(c.ch, c.rec); }},
    {0x94, 0x01, 2, [](const Context& c) { HZCC_SimpleAVControl(c.dev, c.rec); }},
    {0x98, 0x02, 2,
     [](const Context& c) {
       SecurityTrace(c);
       HZCC_SecurityCommandsSupportedGet(c.module, c.rec);
     }},
    {0x98, 0x03, 3,
     [](const Context& c) {
       SecurityTrace(c);
       HZCC_SecuritySupportReport(c.ch, c.rec);
     }},
    {0x98, 0x06, 18, NetworkKeySet},
    {0x98, 0x07, 2,
     [](const Context& c) {
       SecurityTrace(c);
       HZCC_SecurityNetworkKeyVerify(c.module, c.rec);
     }},
    {0x98, 0x08, 2,
     [](const Context& c) {
       SecurityTrace(c);
       HZCC_SecuritySchemeInherit(c.ch, c.rec);
     }},
    {0x98, 0x40, 2,
     [](const Context& c) {
       SecurityTrace(c);
       DRAVON_LOG(2, TAG_CORE, "Enter HZCC_SecurityNonceGet subCmd=%d\n", c.rec->data[1]);
       HZCC_SecurityNonceGet(c.module, c.rec);
     }},
    {0x98, 0x80, 10,
     [](const Context& c) {
       SecurityTrace(c);
       HZCC_SecurityNonceReport(c.dev, c.rec);
     }},
    {0x98, 0xC1, 2,
     [](const Context& c) {
       SecurityTrace(c);
       HZCC_SecurityNonceGet(c.module, c.rec);
     }},
    {0x98, kAnyCommand, 2, SecurityTrace},
};

const Row* FindRow(uint8_t cc, uint8_t cmd) {
  const Row* any = nullptr;
  for (const auto& row : kRows) {
    if (row.cc != cc) continue;
    if (row.cmd == cmd) return &row;
    if (row.cmd == kAnyCommand) any = &row;
  }
  return any;
}

// A packet carrying one unwrapped command: the outer frame's head, receive status and source node,
// then the command's length and bytes (no checksum).
UartPacket InnerPacket(const UartPacket& outer, const uint8_t* cmd, size_t n) {
  UartPacket inner = outer;
  inner.frame.assign(outer.frame.begin(), outer.frame.begin() + kCommandOffset - 1);
  inner.frame.push_back(static_cast<uint8_t>(n));
  inner.frame.insert(inner.frame.end(), cmd, cmd + n);
  return inner;
}

// A multi-command goes back through the unwrapping; anything else to its handler.
void DispatchInner(RFDongle* m, const UartPacket& outer, const uint8_t* cmd, size_t n) {
  if (n == 0) return;
  UartPacket inner = InnerPacket(outer, cmd, n);
  if (cmd[0] == 0x8F)
    HandleZWaveAppCmd(m, &inner);
  else
    HandleZWaveCmdClassPacket(m, &inner);
}

// Multi Command Encapsulated: count at byte 2, then (length, command) parts.
void MultiCommand(RFDongle* m, const UartPacket& p, const uint8_t* cmd, size_t length, uint16_t gid) {
  const unsigned count = length > 2 ? cmd[2] : 0;
  if (count == 0 || length < 6) return;
  size_t pos = 3;
  for (unsigned i = 0; i < count && pos < length; ++i) {
    const size_t n = cmd[pos];
    if (pos + 1 + n > length) {
      Dropped("multi-command part", static_cast<int>(n), gid);
      return;
    }
    if (n) {
      UartPacket inner = InnerPacket(p, cmd + pos + 1, n);
      HandleZWaveCmdClassPacket(m, &inner);
    }
    pos += 1 + n;
  }
}

// CRC-16 Encapsulated Command: 0x56 0x01, the command, the checksum most significant byte first.
void Crc16Command(RFDongle* m, const UartPacket& p, const uint8_t* cmd, size_t length, ChInfo* ch, uint16_t gid) {
  if (length < 4) {
    Dropped("CRC-16 envelope", static_cast<int>(length), gid);
    return;
  }
  if (ch) ch->crc16 = 1;
  const uint16_t sent = static_cast<uint16_t>((cmd[length - 2] << 8) | cmd[length - 1]);
  if (ZW_CreateCrc16(cmd, length - 2, nullptr, 0) != sent) {
    if (ch) ch->crc16 = 0;
    DRAVON_LOG(5, TAG_CORE, "CRC-16 checksum wrong, dropped, gid:%d\n", gid);
    return;
  }
  DispatchInner(m, p, cmd + 2, length - 4);
}

// S0 Message Encapsulation (0x81, or 0xC1 with a nonce request). The keys follow the secure flag of
// the node's channel, so a node without a channel record cannot be heard securely.
void SecurityMessage(RFDongle* m, UartPacket* p, const uint8_t* cmd, size_t length, ChInfo* ch, uint16_t gid) {
  if (!ch) {
    DRAVON_LOG(5, TAG_CORE, "S0 message from a node without channel, dropped, gid:%d\n", gid);
    return;
  }
  std::vector<uint8_t> inner;
  const int result = SecurityMessageDecapsulate(m, ch, GetDeviceIDFromGID(gid), cmd, length, &inner);
  if (result < 0) return;
  if (cmd[1] == 0xC1) HandleZWaveCmdClassPacket(m, p);  // answers the nonce request
  if (result == 1) DispatchInner(m, *p, inner.data(), inner.size());
}

// The command bytes of a packet and its sender, or none when its length byte claims more than the
// frame holds (or nothing).
const uint8_t* CommandOf(const RFDongle* m, const UartPacket* p, size_t* length, uint16_t* gid) {
  const auto& f = p->frame;
  *gid = GetGlobalDeviceID(m->id, f.size() > 5 ? f[5] : 0);
  if (f.size() < kCommandOffset || f[kCommandOffset - 1] == 0 ||
      kCommandOffset + f[kCommandOffset - 1] > f.size()) {
    Dropped("application command", f.size() < kCommandOffset ? -1 : f[kCommandOffset - 1], *gid);
    return nullptr;
  }
  *length = f[kCommandOffset - 1];
  return f.data() + kCommandOffset;
}

}  // namespace

void HandleZWaveAppCmd(RFDongle* m, UartPacket* p) {
  if (!m || !p) return;
  size_t length = 0;
  uint16_t gid = 0;
  const uint8_t* cmd = CommandOf(m, p, &length, &gid);
  if (!cmd) return;
  DevInfoPtr dev = GetDeviceFromDongle(m, gid);
  ChInfoPtr ch = GetChannelFromDevice(dev, p->endPoint);
  switch (cmd[0]) {
    case 0x8F:
      MultiCommand(m, *p, cmd, length, gid);
      return;
    case 0x98:
      if (length >= 2 && (cmd[1] == 0x81 || cmd[1] == 0xC1)) {
        SecurityMessage(m, p, cmd, length, ch.get(), gid);
        return;
      }
      break;
    case 0x56:
      Crc16Command(m, *p, cmd, length, ch.get(), gid);
      return;
    default:
      break;
  }
  HandleZWaveCmdClassPacket(m, p);
}

void HandleZWaveCmdClassPacket(RFDongle* m, UartPacket* p) {
  if (!m || !p) return;
  size_t length = 0;
  CmdInfo rec;
  const uint8_t* cmd = CommandOf(m, p, &length, &rec.gid);
  if (!cmd) return;
  const uint8_t node = p->frame[5];
  if (length > sizeof rec.data) {
    Dropped("command for the handler record", static_cast<int>(length), rec.gid);
    return;
  }
  rec.length = static_cast<uint8_t>(length);
  memcpy(rec.data, cmd, length);
  DRAVON_LOG(2, TAG_CORE, "HandleZWaveRFCmd. uid:%d, cmd:0x%02X, subCmd:0x%02X resp:%d\n", node, rec.data[0],
             rec.data[1], p->rawCallback);

  if (rec.data[0] == 0x60 && rec.data[1] == 0x0D) {
    if (length < 5) {
      Dropped("multi-channel envelope", static_cast<int>(length), rec.gid);
      return;
    }
    rec.endPoint = rec.data[2];
    memmove(rec.data, rec.data + 4, length - 4);
    memset(rec.data + length - 4, 0, 4);
    rec.length = static_cast<uint8_t>(length - 4);
    DRAVON_LOG(4, TAG_CORE, "MultiChannel Cmd Encap %d , %d  , %d \n", rec.data[0], rec.data[1], rec.endPoint);
  }
  const uint8_t cc = rec.data[0], command = rec.data[1];

  if (cc == 0x98 && command == 0x04) {
    DRAVON_LOG(2, TAG_CORE, "start %s go GetNewDongleJobArgs.\n", __func__);
    QueueDongleJob(m, JOB_ZWAVE_REPORT_SECURITY_SCEME, rec.gid, JOB_QUEUE_QUICK);
    AddZWReceivedCmd(m, rec.gid, cc, command);
    DRAVON_LOG(2, TAG_CORE, "leave %s got security scheme get.\n", __func__);
    return;
  }

  DevInfoPtr dev = GetDeviceFromDongle(m, rec.gid);
  ChInfoPtr ch = GetChannelFromDevice(dev, rec.endPoint);
  const uint32_t now = static_cast<uint32_t>(WallSeconds());
  if (!ch || dev->globalProductCode == kAlwaysBaseChannelCode) ch = GetBaseChannel(dev);
  if (ch) ch->lastBeatTime = now;
  if (!dev || !ch) {
    DRAVON_LOG(2, TAG_CORE, "HandleZWaveCmdClassPacket but gid:%d, ch:%d, pDev:%08X, pCh:%08X\n", rec.gid,
               rec.endPoint, static_cast<unsigned>(reinterpret_cast<uintptr_t>(dev.get())),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(ch.get())));
    return;
  }

  if (cc >= 0x20 && cc <= 0x98) {
    if (const Row* row = FindRow(cc, command)) {
      if (rec.length < row->minLength) {
        DRAVON_LOG(5, TAG_CORE, "command 0x%02X 0x%02X of %d bytes is shorter than its fields (%d), dropped, gid:%d\n",
                   cc, command, rec.length, row->minLength, rec.gid);
        return;
      }
      row->handle(Context{m, dev.get(), ch.get(), &rec});
    }
  }
  AddZWReceivedCmd(m, rec.gid, cc, command);
}
