// The wake-up queue thread: when a sleeping node says it is awake, its parked frames are sent in the
// order they were parked; frames that waited more than 2.3 wake-up intervals are dropped. A device's
// wake-up interval, parked count and wake-up flags are touched under its channel lock (as the report
// handlers and the database writer do), taken inside the parked-list or device-list lock.
#include <mutex>
#include <vector>

#include "cc/wake_up.h"
#include "controller.h"
#include "dravonlog.h"
#include "jobs/timer.h"
#include "lifecycle.h"
#include "link/send_engine.h"
#include "model/records.h"

void FlushWakeupQueue(RFDongle* m, uint16_t gid) {
  if (!m) return;
  const int64_t now = WallSeconds();
  size_t total;
  {
    std::lock_guard<std::mutex> g(m->parkedLock);
    total = m->parkedList.size();
  }
  DRAVON_LOG(2, TAG_CORE, "FlushWakeupQueue total:%d\n", static_cast<int>(total));
  size_t index = 0;
  for (size_t visited = 0; visited < total; ++visited) {
    UartPacketPtr toSend;
    {
      std::lock_guard<std::mutex> g(m->parkedLock);
      if (index >= m->parkedList.size()) break;
      auto it = std::next(m->parkedList.begin(), static_cast<long>(index));
      UartPacket& p = **it;
      DevInfoPtr dev = GetDeviceFromDongle(m, p.gid);
      if (!dev) {
        m->parkedList.erase(it);
        continue;
      }
      std::unique_lock<std::recursive_mutex> devLock(dev->channelsLock);
      const int64_t expires = static_cast<int64_t>(p.created) + static_cast<int64_t>(dev->wakeupInterval) * 23 / 10;
      if (expires < now) {
        if (dev->queuedCount) --dev->queuedCount;
        devLock.unlock();
        DRAVON_LOG(2, TAG_CORE, "FlushWakeupQueue found timeout packet, gid:%d\n", p.gid);
        m->parkedList.erase(it);
        continue;
      }
      if (p.gid != gid || gid == 0) {
        ++index;
        continue;
      }
      if (dev->queuedCount) --dev->queuedCount;
      const int queued = dev->queuedCount;
      devLock.unlock();
      DRAVON_LOG(2, TAG_CORE, "FlushWakeupQueue send packet, gid:%d, qSize:%d\n", gid, queued);
      toSend = std::move(*it);
      m->parkedList.erase(it);
    }
    SendZWavePacketWithRetry(m, std::move(toSend), 0);
  }
}

int CleanWakeupQueue(RFDongle* m, uint16_t gid) {
  if (!m) {
    DRAVON_LOG(6, TAG_CORE, "%s dongle is NULL.\n", __func__);
    return 0;
  }
  std::lock_guard<std::mutex> g(m->parkedLock);
  m->parkedList.remove_if([gid](const UartPacketPtr& p) { return gid == 0 || p->gid == gid; });
  return 0;
}

void WakeupQueueState::Pass(RFDongle* m) {
  if (m->fd >= 0 && m->issomeonedevicewakeup == 1) {
    m->issomeonedevicewakeup = 0;
    DRAVON_LOG(2, TAG_CORE, "isSomeOneDeviceWakeup\n");
    struct Awake {
      uint16_t gid;
      bool noMoreInfo;
    };
    std::vector<Awake> awake;
    {
      std::lock_guard<std::recursive_mutex> g(m->devicesLock);
      for (auto it = m->devices.rbegin(); it != m->devices.rend(); ++it) {
        DevInfo& d = **it;
        std::lock_guard<std::recursive_mutex> devLock(d.channelsLock);
        if (d.wokeUp != 1) continue;
        d.wokeUp = 0;
        awake.push_back({d.gid, d.noMoreInfo == 1});
      }
    }
    for (const auto& a : awake) {
      DRAVON_LOG(2, TAG_CORE, "FlushWakeupQueue %d\n", a.gid);
      purge_ = 3000;
      FlushWakeupQueue(m, a.gid);
      if (a.noMoreInfo) SendZWaveWakeupNoMoreInfo(1, a.gid);
    }
  }
  if (purge_ <= 0) {
    FlushWakeupQueue(m, 0);
    purge_ = 2999;
  } else {
    --purge_;
  }
  if (++passes_ >= 51) {
    passes_ = 0;
    DRAVON_LOG(2, TAG_CORE, "### Free Memroy: %d ###\n", static_cast<int>(GetFreeMemorySize() / 1024));
  }
}

void SendCmdInQueueThread(RFDongle* m) {
  WakeupQueueState state;
  while (ctl().run.isSystemThreadRunning && m) {
    state.Pass(m);
    DV_Sleep(200);
  }
}
