// Command-class dispatch of a node's application command: the outer wrappings (multi-command, S0
// message encapsulation, CRC-16) come off, the handler record is built without its multi-channel
// envelope, and the one table, joined from the rows each class file contributes, calls the handler
// of the class and command. Serial thread only. Every length taken from a received command is
// checked against the bytes that are there; a command that does not fit is dropped and logged, and
// is not recorded as received.
#include "cc/dispatch.h"

#include <cstring>
#include <vector>

#include "cc/crc16_encap.h"
#include "cc/multi_channel.h"
#include "cc/rows.h"
#include "cc/security.h"
#include "cc/status_change.h"
#include "dravonlog.h"
#include "jobs/jobs.h"
#include "link/send_engine.h"
#include "model/records.h"

namespace {

// Frame bytes before the command of an application command: SOF, LEN, type, function, receive
// status, source node, command length.
constexpr size_t kCommandOffset = 7;
constexpr uint32_t kAlwaysBaseChannelCode = 0x0B001001;
// Only these classes have rows.
constexpr uint8_t kFirstDispatchedClass = COMMAND_CLASS_BASIC, kLastDispatchedClass = COMMAND_CLASS_SECURITY;

// The one table: every class file's rows.
const std::vector<CcRow>& Table() {
  static const std::vector<CcRow> table = [] {
    const CcRowList families[] = {
        BasicRows(),         SwitchBinaryRows(),    SwitchMultilevelRows(),     SwitchAllRows(),
        SensorRows(),        MeterRows(),           SwitchColorRows(),          ThermostatRows(),
        CentralSceneRows(),  ZWavePlusInfoRows(),   MultiChannelRows(),         DoorLockRows(),
        UserCodeRows(),      ConfigurationRows(),   NotificationRows(),         ManufacturerSpecificRows(),
        PowerlevelRows(),    FirmwareUpdateRows(),  BatteryRows(),              WakeUpRows(),
        AssociationRows(),   VersionRows(),         SimpleAvControlRows(),      SecurityRows(),
    };
    std::vector<CcRow> rows;
    for (const auto& f : families) rows.insert(rows.end(), f.rows, f.rows + f.count);
    return rows;
  }();
  return table;
}

const CcRow* FindRow(uint8_t cc, uint8_t cmd) {
  const CcRow* any = nullptr;
  for (const auto& row : Table()) {
    if (row.cc != cc) continue;
    if (row.cmd == cmd) return &row;
    if (row.cmd == kAnyCommand) any = &row;
  }
  return any;
}

void Dropped(const char* what, int length, uint16_t gid) {
  DRAVON_LOG(5, TAG_CORE, "%s (%d bytes) does not fit, dropped, gid:%d\n", what, length, gid);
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
  if (cmd[0] == COMMAND_CLASS_MULTI_CMD)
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
// The channel remembers an intact envelope: the next command to the node goes out in one.
void Crc16Command(RFDongle* m, const UartPacket& p, const uint8_t* cmd, size_t length, DevInfo* dev, ChInfo* ch,
                  uint16_t gid) {
  if (length < 4) {
    Dropped("CRC-16 envelope", static_cast<int>(length), gid);
    return;
  }
  const uint16_t sent = static_cast<uint16_t>((cmd[length - 2] << 8) | cmd[length - 1]);
  const bool intact = ZW_CreateCrc16(cmd, length - 2, nullptr, 0) == sent;
  if (ch) {
    ValueUpdate u(dev);
    ch->crc16 = intact ? 1 : 0;
  }
  if (!intact) {
    DRAVON_LOG(5, TAG_CORE, "CRC-16 checksum wrong, dropped, gid:%d\n", gid);
    return;
  }
  DispatchInner(m, p, cmd + 2, length - 4);
}

// S0 Message Encapsulation (0x81, or 0xC1 with a nonce request). The keys follow the secure flag of
// the node's channel; the opening decides about a node without one. The inner packet carries how
// it was opened through every later unwrapping.
void SecurityMessage(RFDongle* m, UartPacket* p, const uint8_t* cmd, size_t length, ChInfo* ch, uint16_t gid) {
  std::vector<uint8_t> inner;
  uint8_t opened = S0_PLAIN;
  const int result = SecurityMessageDecapsulate(m, ch, GetDeviceIDFromGID(gid), cmd, length, &inner, &opened);
  if (result < 0) return;
  if (cmd[1] == SECURITY_MESSAGE_ENCAPSULATION_NONCE_GET) HandleZWaveCmdClassPacket(m, p);  // answers the nonce request
  if (result != 1) return;
  UartPacket outer = *p;
  outer.s0Opened = opened;
  DispatchInner(m, outer, inner.data(), inner.size());
}

// What S0 lets through: a Network Key Set only as the gateway's window allows and only from a frame
// opened with the inclusion keys; no plain command of a class that a secure channel takes under S0
// (its own secure list; Security itself exempt).
bool S0Admits(RFDongle* m, const UartPacket* p, const ChInfo* ch, uint8_t node, uint8_t cc, uint8_t command) {
  if (cc == COMMAND_CLASS_SECURITY) {
    if (command != NETWORK_KEY_SET || (p->s0Opened == S0_INCLUSION_KEYS && S0NetworkKeySetAllowed(m, node)))
      return true;
    DRAVON_LOG(5, TAG_CORE, "Network Key Set from node %d not taken, dropped\n", node);
    return false;
  }
  if (p->s0Opened != S0_PLAIN || ch->secure != 1 || !IsZWaveSupportSecurityCommandClass(ch, cc)) return true;
  DRAVON_LOG(5, TAG_CORE, "plain command 0x%02X 0x%02X from secure node %d, dropped\n", cc, command, node);
  return false;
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
    case COMMAND_CLASS_MULTI_CMD:
      MultiCommand(m, *p, cmd, length, gid);
      return;
    case COMMAND_CLASS_SECURITY:
      if (length >= 2 &&
          (cmd[1] == SECURITY_MESSAGE_ENCAPSULATION || cmd[1] == SECURITY_MESSAGE_ENCAPSULATION_NONCE_GET)) {
        SecurityMessage(m, p, cmd, length, ch.get(), gid);
        return;
      }
      break;
    case COMMAND_CLASS_CRC_16_ENCAP:
      Crc16Command(m, *p, cmd, length, dev.get(), ch.get(), gid);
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

  if (rec.data[0] == COMMAND_CLASS_MULTI_CHANNEL && rec.data[1] == MULTI_CHANNEL_CMD_ENCAP) {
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

  if (cc == COMMAND_CLASS_SECURITY && command == SECURITY_SCHEME_GET) {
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

  if (!S0Admits(m, p, ch.get(), node, cc, command)) return;
  if (cc >= kFirstDispatchedClass && cc <= kLastDispatchedClass) {
    if (const CcRow* row = FindRow(cc, command)) {
      if (rec.length < row->minLength) {
        DRAVON_LOG(5, TAG_CORE, "command 0x%02X 0x%02X of %d bytes is shorter than its fields (%d), dropped, gid:%d\n",
                   cc, command, rec.length, row->minLength, rec.gid);
        return;
      }
      row->handle(CcContext{m, dev.get(), ch.get(), &rec});
    }
  }
  AddZWReceivedCmd(m, rec.gid, cc, command);
}
