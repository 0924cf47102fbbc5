// Job queues of a module and their two workers: queueing with the query-watt de-duplication, one
// pending re-query per device and channel and the length bound, and the 100 ms worker cycle that
// counts delays down and keeps jobs that asked to stay.
#include "jobs/jobs.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/settings.h"
#include "controller.h"
#include "dravonlog.h"
#include "lifecycle.h"
#include "model/records.h"

namespace {
std::mutex queryWattLock;
std::unique_ptr<std::unordered_map<std::string, int>> gpHashQueryWatt;

std::mutex& QueueLock(RFDongle* m, bool extra) { return extra ? m->extraJobsLock : m->quickJobsLock; }
std::deque<std::unique_ptr<DongleJob>>& Queue(RFDongle* m, bool extra) { return extra ? m->extraJobs : m->quickJobs; }

// The state re-queries queued after a set: only the newest per device and channel is kept.
bool IsRequery(const DongleJob& j) {
  const uint8_t type = j.typeAndFlags & 0xFF;
  return type == JOB_ZWAVE_QUERY_BASIC || type == JOB_ZWAVE_QUERY_CHANNEL_WATT;
}

bool SameRequery(const DongleJob& a, const DongleJob& b) {
  return (a.typeAndFlags & 0xFF) == (b.typeAndFlags & 0xFF) && a.gid == b.gid && a.channel == b.channel;
}

void WorkerLoop(RFDongle* m, bool extra) {
  while (ctl().run.isSystemThreadRunning) {
    const int64_t start = MonoMicros();
    RunJobCycle(m, extra);
    const int64_t elapsedMs = (MonoMicros() - start) / 1000;
    if (elapsedMs < 100) DV_Sleep(static_cast<int>(100 - elapsedMs));
  }
}
}  // namespace

void CreateQueryWattTable() {
  std::lock_guard<std::mutex> g(queryWattLock);
  gpHashQueryWatt = std::make_unique<std::unordered_map<std::string, int>>();
  gpHashQueryWatt->reserve(50);
}

void FreeQueryWattTable() {
  std::lock_guard<std::mutex> g(queryWattLock);
  gpHashQueryWatt.reset();
}

// Clears the pending mark of a gid's query-watt job (when one runs or a channel query replaces it).
void ClearQueryWattMark(uint16_t gid) {
  std::lock_guard<std::mutex> g(queryWattLock);
  if (!gpHashQueryWatt) return;
  const std::string key = std::to_string(gid);
  (*gpHashQueryWatt)[key] = 0;
  DRAVON_LOG(2, TAG_CORE, "Optimum Query Watt! Remove:%s\n", key.c_str());
}

std::unique_ptr<DongleJobArgs> GetNewDongleJobArgs(RFDongle* m, uint8_t jobType, uint16_t gid) {
  auto a = std::make_unique<DongleJobArgs>();
  a->dongle = m;
  a->jobType = jobType;
  a->gid = gid;
  return a;
}

uint32_t ZWaveDongleJobAdd(DongleJobArgs* a, uint32_t queue) {
  if (!a || !a->dongle) return 0;
  if (a->jobType == JOB_ZWAVE_QUERY_WATT) {
    std::lock_guard<std::mutex> g(queryWattLock);
    if (gpHashQueryWatt) {
      int& mark = (*gpHashQueryWatt)[std::to_string(a->gid)];
      if ((mark & 0xFF) == 1) {
        DRAVON_LOG(2, TAG_CORE, "Optimum Query Watt! Skip:%d\n", a->gid);
        return 1;
      }
      DRAVON_LOG(2, TAG_CORE, "Optimum Query Watt! Add:%d\n", a->gid);
      mark = 1;
    }
  }
  auto job = std::make_unique<DongleJob>();
  job->gid = a->gid;
  job->channel = a->channel;
  job->delayTick = a->delayTick;
  job->typeAndFlags = a->jobType | a->flags;
  job->command = std::move(a->command);
  job->cmd = std::move(a->cmd);
  DRAVON_LOG(2, TAG_CORE, "Add Job:%d\n", static_cast<int>(job->typeAndFlags));
  const bool extra = queue == JOB_QUEUE_EXTRA;
  {
    std::lock_guard<std::mutex> g(QueueLock(a->dongle, extra));
    auto& q = Queue(a->dongle, extra);
    if (IsRequery(*job)) {
      for (auto it = q.begin(); it != q.end(); ++it) {
        if (!SameRequery(**it, *job)) continue;
        DRAVON_LOG(2, TAG_CORE, "Job replaced, type: %d, gid: %d\n", a->jobType, a->gid);
        q.erase(it);
        break;
      }
    }
    if (q.size() < SdkSettings::get().jobQueueMax) {
      q.push_back(std::move(job));
      return 1;
    }
  }
  DRAVON_LOG(6, TAG_CORE, "Job queue full, job refused, type: %d, gid: %d\n", a->jobType, a->gid);
  if (a->jobType == JOB_ZWAVE_QUERY_WATT) ClearQueryWattMark(a->gid);
  return 0;
}

uint32_t QueueDongleJob(RFDongle* m, uint8_t type, uint16_t gid, uint32_t queue, uint16_t delay, uint32_t flags,
                        uint8_t channel, std::vector<uint8_t> command) {
  auto a = GetNewDongleJobArgs(m, type, gid);
  a->delayTick = delay;
  a->flags = flags;
  a->channel = channel;
  a->command = std::move(command);
  return ZWaveDongleJobAdd(a.get(), queue);
}

// One worker cycle. Jobs run one at a time on the calling thread and may block on the send engine.
void RunJobCycle(RFDongle* m, bool extra) {
  if (CheckDongleFD(m) < 0) return;
  std::deque<std::unique_ptr<DongleJob>> held;
  for (;;) {
    std::unique_ptr<DongleJob> job;
    {
      std::lock_guard<std::mutex> g(QueueLock(m, extra));
      auto& q = Queue(m, extra);
      if (q.empty()) break;
      job = std::move(q.front());
      q.pop_front();
    }
    if (job->delayTick) {
      --job->delayTick;
      held.push_back(std::move(job));
      continue;
    }
    uint32_t keep = 0;
    CommonProcessJob(m, job.get(), &keep);
    if (keep) held.push_back(std::move(job));
  }
  std::lock_guard<std::mutex> g(QueueLock(m, extra));
  auto& q = Queue(m, extra);
  for (auto& j : held) {
    // A re-query queued while this one was held replaces it.
    if (IsRequery(*j) && std::any_of(q.begin(), q.end(), [&](const auto& n) { return SameRequery(*n, *j); })) continue;
    q.push_back(std::move(j));
  }
}

size_t JobQueueSize(RFDongle* m, bool extra) {
  std::lock_guard<std::mutex> g(QueueLock(m, extra));
  return Queue(m, extra).size();
}

void ZWaveHandlerQuickProcessThread(RFDongle* m) { WorkerLoop(m, false); }
void ZWaveHandlerExtraProcessThread(RFDongle* m) { WorkerLoop(m, true); }

void QueueCmdInfoJob(RFDongle* m, const CmdInfo* cmd) {
  if (!m || !cmd) return;
  auto args = GetNewDongleJobArgs(m, JOB_ZWAVE_SEND_CMD_RETRY, cmd->gid);
  args->cmd = std::make_unique<CmdInfo>(*cmd);
  ZWaveDongleJobAdd(args.get(), JOB_QUEUE_QUICK);
}
