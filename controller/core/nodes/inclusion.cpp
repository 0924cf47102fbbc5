// The network procedures as the module reports them (serial thread): node information, add and
// remove node (inclusion and exclusion), learn mode, network update, failed-node replacement, and
// the module's power level that another node asked for.
#include <cstring>

#include "cc/powerlevel.h"
#include "cc/security.h"
#include "dravonlog.h"
#include "model/event_codes.h"
#include "jobs/jobs.h"
#include "link/receive_dispatch.h"
#include "link/requests.h"
#include "link/send_engine.h"
#include "link/serial_link.h"
#include "model/product_identity.h"
#include "model/records.h"
#include "nodes/nodes.h"

namespace {
// The statuses of an application update that carries a node's information, and that says the
// module gave up a Request Node Info.
constexpr uint8_t kNodeInfoReceived = 0x84;
constexpr uint8_t kNodeInfoRequestFailed = 0x81;
// Command classes of a node-information block: `count` bytes from `from`, cut to the frame.
int ClassCount(const UartPacket* p, size_t from, int count) {
  const int avail = static_cast<int>(p->frame.size()) - 1 - static_cast<int>(from);
  if (count > avail) count = avail;
  return count < 0 ? 0 : count;
}
}  // namespace

void HandleApplicationUpdate(RFDongle* m, UartPacket* p) {
  const auto& f = p->frame;
  if (f[4] == kNodeInfoReceived) {
    if (f.size() >= 7) {
      const uint16_t gid = GetGlobalDeviceID(m->id, f[5]);
      DevInfoPtr dev = GetDeviceFromDongle(m, gid);
      ChInfoPtr ch = GetBaseChannel(dev);
      if (ch && f.size() >= 11) {
        // The JSON views read the classes and types under the channel-list lock.
        std::lock_guard<std::recursive_mutex> g(dev->channelsLock);
        ch->basicClass = f[7];
        ch->genericClass = f[8];
        ch->specificClass = f[9];
        dev->deviceType = GetDeviceTypeFromZWave(f[8], f[9]);
        ch->controlType = ConvertDeviceTypeToGWCtrlType(ch.get(), dev->deviceType);
        FillCommandClassList(ch.get(), f.data() + 10, ClassCount(p, 10, f[6] - 3));
        if (m->securityConverted == 1) {
          DRAVON_LOG(2, TAG_CORE, "convert this device to security\n");
          if (m->isNosecure != 1 && !ch->secure) ch->secure = static_cast<uint8_t>(CheckIsSupportSecurityCmd(ch.get()));
        }
      }
      if (dev && !IsChannelListenOrFlirs(ch.get())) SetWakeupFlag(m, gid, 1, 1);
      m->nodeInfoAnswers.Received(f[5]);
    }
  } else {
    if (f[4] == kNodeInfoRequestFailed) m->nodeInfoAnswers.Failed();
    QueueDongleJob(m, JOB_ZWAVE_QUERY_CONTROLLER, 0, JOB_QUEUE_EXTRA, 0, JOB_FLAG_ENABLE_QUEUE);
  }
  DRAVON_LOG(2, TAG_CORE, "g1:%d, g2:%d, isHandled:%d\n", m->inFlightGid, p->gid, 0);
}

void HandleAddOrRemoveDevice(RFDongle* m, UartPacket* p, int isAdd) {
  const auto& f = p->frame;
  const uint8_t node = f.size() >= 8 ? f[6] : 0;  // byte 6 of a shorter frame is its checksum
  if (node > 232) return;
  const uint16_t gid = GetGlobalDeviceID(m->id, node);
  const uint8_t status = f[5];
  if (!(status == 6 && (m->addnodestatus == 6 || m->removenodestatus == 6))) {
    if (isAdd && m->removenodestatus == 0)
      m->addnodestatus = status;
    else
      m->removenodestatus = status;
  }
  DRAVON_LOG(2, TAG_CORE, "HandleAddOrRemoveDevice Status:%d, isAdd:%d\n", status, isAdd);
  switch (status) {
    case 3:
    case 4: {
      if (!isAdd) {
        RemoveDeviceFromDongle(m, gid);
        break;
      }
      DRAVON_LOG(3, TAG_CORE, "HandleAddOrRemoveDevice --- ADD, gid:%d\n", gid);
      DevInfoPtr dev = CreateNewDevice(m, gid);
      ChInfoPtr ch = GetBaseChannel(dev);
      if (!ch || f.size() < 12) break;
      std::lock_guard<std::recursive_mutex> g(dev->channelsLock);  // already listed: the views may read it
      dev->deviceType = GetDeviceTypeFromZWave(f[9], f[10]);
      ch->basicClass = f[8];
      ch->genericClass = f[9];
      ch->specificClass = f[10];
      ch->controlType = ConvertDeviceTypeToGWCtrlType(ch.get(), dev->deviceType);
      if (f.size() >= 13) FillCommandClassList(ch.get(), f.data() + 11, ClassCount(p, 11, f[7] - 3));
      break;
    }
    case 5:
    case 6:
      if (status == 6) {
        QueueDongleJob(m, JOB_ZWAVE_QUERY_CONTROLLER, gid, JOB_QUEUE_EXTRA, 0, JOB_FLAG_ENABLE_QUEUE);
        m->isnetworkchanging = 0;
      }
      DRAVON_LOG(3, TAG_CORE, "HandleAddOrRemoveDevice GetResponseCmd OK isAdd:%d\n", isAdd);
      if (!isAdd) {
        DRAVON_LOG(3, TAG_CORE, "HandleAddOrRemoveDevice remove node OK!! gid:%d\n", gid);
        SendZWaveBindDeviceCmd(m, 5);
        DongleAddResponseMsg(m, EVENT_DEVICE_REMOVED, gid, 0, 0, nullptr);
      } else if (status == 5 && node != 0) {
        SendZWaveBindDeviceCmd(m, 5);
        ReportFoundDeviceAndInterview(m, gid);
      }
      break;
    case 7:
      SetNodeMapBit(m, node, false);
      SendZWaveBindDeviceCmd(m, 5);
      m->isnetworkchanging = 0;  // before the event: whoever reads the event finds the network free
      DongleAddResponseMsg(m, EVENT_INTERNAL_ERROR, gid, 0, 0, nullptr);
      break;
    default:
      break;
  }
}

void ReportFoundDeviceAndInterview(RFDongle* m, uint16_t gid) {
  DongleAddResponseMsg(m, EVENT_FOUND_DEVICE, gid, 0, 0, nullptr);
  if (!QueueDongleJob(m, JOB_ZWAVE_ADD_NODE, gid, JOB_QUEUE_EXTRA, 0, 0))
    DongleAddResponseMsg(m, EVENT_INTERNAL_ERROR, gid, 0, 0, nullptr);
}

void HandleLearnMode(RFDongle* m, UartPacket* p) {
  const auto& f = p->frame;
  m->isnetworkchanging = 0;
  if (f[5] == 6 || f[5] == 7) S0LearnModeEnded(m);
  if (f[5] == 6) QueueDongleJob(m, JOB_ZWAVE_QUERY_CONTROLLER, GetGlobalDeviceID(m->id, f.size() > 7 ? f[6] : 0),
                                JOB_QUEUE_EXTRA, 0, 0);
  else if (f[5] == 7)
    DongleAddResponseMsg(m, EVENT_INTERNAL_ERROR, 0, 0, 0, nullptr);
  // Published last: whoever sees the end status also finds its event and job.
  m->learnnodestatus = f[5];
}

void HandleNetworkUpdateEnd(RFDongle* m, UartPacket* p) {
  DRAVON_LOG(2, TAG_CORE, "REQ_NET_UPDATE finish and ClearDongleRFBusy\n");
  ClearDongleRFBusy(m);
  DongleAddResponseMsg(m, p->frame[5] == 0 ? EVENT_NETWORK_UPDATED : EVENT_INTERNAL_ERROR, GetGlobalDeviceID(m->id, 0),
                       0, 0, nullptr);
}

void HandleFailedNodeReplaceEnd(RFDongle* m, UartPacket* p) {
  const uint8_t status = p->frame[5];
  if (status == 3) return;
  DRAVON_LOG(2, TAG_CORE, "FAILED_NODE_REPLACE finish and ClearDongleRFBusy\n");
  ClearDongleRFBusy(m);
  if (status == 4)
    ReportFoundDeviceAndInterview(m, m->failedNodeGid);
  else
    DongleAddResponseMsg(m, EVENT_INTERNAL_ERROR, m->failedNodeGid, 0, 0, nullptr);
}

void HandlePowerlevelGetResponse(RFDongle* m, UartPacket* p) {
  CmdInfo cmd;
  FillZWaveCmdToApiInfo(&cmd, m->powerlevelGid, 4,
                        {COMMAND_CLASS_POWERLEVEL, POWERLEVEL_REPORT, p->frame[4], m->powerlevelTimeout.load()});
  QueueCmdInfoJob(m, &cmd);
}

void HandleNodeProtocolInfo(RFDongle* m, UartPacket* p) {
  if (!IsZWaveUIDValid(p->gid)) return;
  DRAVON_LOG(3, TAG_CORE, "Handle NIF:%d.\n", p->gid);
  DevInfoPtr dev = GetDeviceFromDongle(m, p->gid);
  ChInfoPtr ch = GetBaseChannel(dev);
  if (!ch) return;
  const auto& f = p->frame;
  // The JSON views read the classes and types under the channel-list lock.
  std::lock_guard<std::recursive_mutex> g(dev->channelsLock);
  ch->capability = f[4];
  ch->security = f[5];
  ch->basicClass = f[7];
  ch->genericClass = f[8];
  ch->specificClass = f[9];
  dev->deviceType = GetDeviceTypeFromZWave(f[8], f[9]);
  if (ch->functype != 41) ch->controlType = ConvertDeviceTypeToGWCtrlType(ch.get(), dev->deviceType);
}
