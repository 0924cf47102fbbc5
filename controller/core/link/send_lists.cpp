// The send engine's short-lived lists: received reports that waiters poll, the black list of nodes
// that did not answer (both counted down by the timer tick), and the module's response events.
#include <atomic>

#include "controller.h"
#include "cc/association.h"
#include "cc/configuration.h"
#include "cc/security.h"
#include "cc/user_code.h"
#include "dravonlog.h"
#include "hooks.h"
#include "link/send_engine.h"
#include "model/events.h"
#include "model/records.h"

namespace {
constexpr uint8_t kReceivedTtl = 20;
constexpr uint8_t kBlackTtl = 100;
}  // namespace

int IsGotZWaveCCResponse(uint8_t reqCc, uint8_t reqCmd, uint8_t resCc, uint8_t resCmd) {
  DRAVON_LOG(4, TAG_CORE, "$$$$$$$$$ reqcmd= %d  reqSubCmd= %d resCmd= %d resSubCmd=%d \n", reqCc, reqCmd, resCc,
             resCmd);
  if (reqCc == 0) return 0;
  if (reqCc != resCc) return reqCc == COMMAND_CLASS_MULTI_CHANNEL ? 1 : 0;
  switch (reqCc) {
    case COMMAND_CLASS_USER_CODE:
      if (reqCmd == USER_CODE_GET) return resCmd == USER_CODE_REPORT;
      if (reqCmd == USERS_NUMBER_GET) return resCmd == USERS_NUMBER_REPORT;
      return 1;
    case COMMAND_CLASS_CONFIGURATION:
      return reqCmd == CONFIGURATION_GET ? resCmd == CONFIGURATION_REPORT : 1;
    case COMMAND_CLASS_ASSOCIATION:
      if (reqCmd == ASSOCIATION_GET) return resCmd == ASSOCIATION_REPORT;
      if (reqCmd == ASSOCIATION_GROUPINGS_GET) return resCmd == ASSOCIATION_GROUPINGS_REPORT;
      return 1;
    case COMMAND_CLASS_SECURITY: {
      // (request, the answer that ends its wait)
      static const uint8_t pairs[][2] = {{SECURITY_COMMANDS_SUPPORTED_GET, SECURITY_COMMANDS_SUPPORTED_REPORT},
                                         {SECURITY_SCHEME_GET, SECURITY_SCHEME_REPORT},
                                         {NETWORK_KEY_SET, NETWORK_KEY_VERIFY},
                                         {SECURITY_SCHEME_INHERIT, SECURITY_SCHEME_REPORT},
                                         {SECURITY_NONCE_GET, SECURITY_NONCE_REPORT},
                                         {SECURITY_MESSAGE_ENCAPSULATION, SECURITY_MESSAGE_ENCAPSULATION},
                                         {SECURITY_MESSAGE_ENCAPSULATION_NONCE_GET, SECURITY_NONCE_REPORT}};
      for (const auto& p : pairs)
        if (p[0] == reqCmd) return resCmd == p[1];
      return 0;
    }
    default:
      return 1;
  }
}

void AddZWReceivedCmd(RFDongle* m, uint16_t gid, uint8_t cc, uint8_t command) {
  if (!m) {
    DRAVON_LOG(2, TAG_CORE, "%s dongle is NULL.\n", __func__);
    return;
  }
  {
    std::lock_guard<std::mutex> g(m->receivedListLock);
    m->receivedList.push_back(ReceivedCmd{gid, kReceivedTtl, cc, command});
  }
  NotifyAnswered(m);
}

int IsGetZWReceivedCmd(RFDongle* m, uint16_t gid, uint8_t cc, uint8_t command) {
  if (!m) {
    DRAVON_LOG(2, TAG_CORE, "%s dongle is NULL.\n", __func__);
    return 0;
  }
  std::lock_guard<std::mutex> g(m->receivedListLock);
  for (auto it = m->receivedList.rbegin(); it != m->receivedList.rend(); ++it) {
    if (it->gid != gid || !IsGotZWaveCCResponse(cc, command, it->commandClass, it->command)) continue;
    DRAVON_LOG(2, TAG_CORE, "Got ZWave CC Resp. gid:%d, cmd:%02X, subCmd:%02X, resSubCmd:%02X\n", gid, cc, command,
               it->command);
    m->receivedList.erase(std::next(it).base());
    return 1;
  }
  return 0;
}

void RemoveExpireReceivedCmd(RFDongle* m) {
  if (!m) return;
  std::lock_guard<std::mutex> g(m->receivedListLock);
  for (auto it = m->receivedList.end(); it != m->receivedList.begin();) {
    --it;
    if (it->ttl == 0 || --it->ttl == 0) {
      DRAVON_LOG(2, TAG_CORE, "%s Remove Received Cmd gid:%d, cmd:%02X, subCmd:%02X\n", __func__, it->gid,
                 it->commandClass, it->command);
      it = m->receivedList.erase(it);
    }
  }
}

void InitBlackList(RFDongle* m) {
  if (!m) return;
  std::lock_guard<std::mutex> g(m->blackListLock);
  m->blackList.clear();
}

void AddOneBlackDevice(RFDongle* m, uint16_t gid) {
  if (!m) {
    DRAVON_LOG(2, TAG_CORE, "%s dongle is NULL.\n", __func__);
    return;
  }
  std::lock_guard<std::mutex> g(m->blackListLock);
  for (const auto& e : m->blackList)
    if (e.gid == gid) return;
  m->blackList.push_back(BlackListEntry{gid, 0, kBlackTtl});
}

int CheckBlackDevice(RFDongle* m, uint16_t gid) {
  if (!m) return 0;
  std::lock_guard<std::mutex> g(m->blackListLock);
  for (auto& e : m->blackList)
    if (e.gid == gid) {
      ++e.hitCount;
      return 1;
    }
  return 0;
}

void RemoveBlackDevice(RFDongle* m, uint16_t gid) {
  if (!m) return;
  std::lock_guard<std::mutex> g(m->blackListLock);
  for (auto it = m->blackList.begin(); it != m->blackList.end(); ++it)
    if (it->gid == gid) {
      DRAVON_LOG(2, TAG_CORE, "%s Manual Remove Black Device gid:%d, count:%d\n", __func__, gid, it->hitCount);
      m->blackList.erase(it);
      return;
    }
}

void RemoveExpireBlackDevice(RFDongle* m) {
  if (!m) return;
  std::lock_guard<std::mutex> g(m->blackListLock);
  for (auto it = m->blackList.begin(); it != m->blackList.end();) {
    if (it->ttl == 0 || --it->ttl == 0) {
      DRAVON_LOG(2, TAG_CORE, "%s Remove Black Device gid:%d, count:%d\n", __func__, it->gid, it->hitCount);
      it = m->blackList.erase(it);
    } else {
      ++it;
    }
  }
}

int DongleAddResponseMsg(RFDongle* m, uint32_t code, uint16_t gid, uint8_t channel, int dataLength,
                         const uint8_t* data) {
  AddOneResponseEvent(m, CreateOneEvent(gid, static_cast<uint16_t>(code & 0xFFFF), channel, dataLength, data));
  return 0;
}

void AddOneResponseEvent(RFDongle* m, std::unique_ptr<ResponseEvent> e) {
  if (!m || !e) return;
  controllerHooks().dravon_dbus_broadcast_app_event(e->eventCode, e->gid, e->channel, e->dataLength, e->data);
  std::lock_guard<std::mutex> g(m->eventLock);
  DRAVON_LOG(3, TAG_CORE, "GetQLibSize: %d, gMaxResponseEventQueueSize: %d\n", static_cast<int>(m->events.size()),
             static_cast<int>(gMaxResponseEventQueueSize));
  while (m->events.size() >= gMaxResponseEventQueueSize) {
    DRAVON_LOG(3, TAG_CORE, "free pTmpEvent: 0x%x\n", m->events.front()->seq);
    m->events.pop_front();
  }
  e->seq = ++ctl().sequences.gEventSeq;
  m->lastEventSeq = e->seq;
  m->events.push_back(std::move(e));
}
