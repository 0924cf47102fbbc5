// Deferred work of a module: jobs on its quick and extra queues, each drained by its own worker
// every 100 ms, with a delay in worker cycles and two option bits.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/send_engine.h"

struct RFDongle;

enum DongleJobType : uint8_t {
  JOB_ZWAVE_QUERY_CONTROLLER = 1,
  JOB_ZWAVE_ADD_NODE = 2,
  JOB_ZWAVE_INIT_MODULE = 6,
  JOB_ZWAVE_QUERY_WATT = 7,
  JOB_ZWAVE_QUERY_GROUPS = 8,
  JOB_ZWAVE_GROUP_ADD_NODE = 9,
  JOB_ZWAVE_QUERY_BASIC = 10,
  JOB_ZWAVE_MULTICHANNEL_CAPABILITY = 11,
  JOB_ZWAVE_REPORT_SECURITY_SCEME = 12,
  JOB_ZWAVE_SECURITY_KEY_VERIFY = 13,
  JOB_ZWAVE_SECURITY_SUPPORT_REPORT = 14,
  JOB_ZWAVE_SEND_CMD_RETRY = 15,
  JOB_ZWAVE_POWERLEVEL_GET = 16,
  JOB_ZWAVE_THERMOSTAT_FANMODE_GET = 17,
  JOB_ZWAVE_THERMOSTAT_MODE_GET = 18,
  JOB_ZWAVE_THERMOSTAT_SETPOINT_GET = 19,
  JOB_ZWAVE_COLOR_GET = 20,  // 20..24: colour components 0..4
  JOB_ZWAVE_USERCODE_GET_ALL = 25,
  JOB_ZWAVE_QUERY_CHANNEL_WATT = 26,
  JOB_ZWAVE_SIMPLE_AV_ALARM = 27,  // a remote's arm, disarm or all-off (cc/simple_av_control.h)
  JOB_SYSTEM_M0_VERSION = 51,
  // The timer thread's blocking sends, run on the quick worker in the timer's order.
  JOB_TIMER_CAPABILITY_REQUERY = 60,
  JOB_TIMER_POLL_DEVICE = 61,
  JOB_TIMER_STOP_INCLUSION = 62,
  JOB_TIMER_NETWORK_UPDATE = 63,
  JOB_TIMER_POLL_DONE = 64,
};

constexpr uint32_t JOB_FLAG_SEND_NOW = 0x2000000;
constexpr uint32_t JOB_FLAG_ENABLE_QUEUE = 0x1000000;
constexpr uint32_t JOB_QUEUE_EXTRA = 1;
constexpr uint32_t JOB_QUEUE_QUICK = 0;

// What a producer asks for; copied into a DongleJob by ZWaveDongleJobAdd.
struct DongleJobArgs {
  uint8_t jobType = 0;
  uint8_t channel = 0;
  uint16_t gid = 0;
  uint16_t delayTick = 0;
  uint32_t flags = JOB_FLAG_SEND_NOW;
  RFDongle* dongle = nullptr;
  std::vector<uint8_t> command;  // job data, moved into the job
  std::unique_ptr<CmdInfo> cmd;  // a command to send (JOB_ZWAVE_SEND_CMD_RETRY)
};

struct DongleJob {
  uint16_t gid = 0;
  uint8_t channel = 0;
  uint16_t delayTick = 0;
  uint32_t typeAndFlags = 0;
  std::vector<uint8_t> command;
  std::unique_ptr<CmdInfo> cmd;
};

std::unique_ptr<DongleJobArgs> GetNewDongleJobArgs(RFDongle* module, uint8_t jobType, uint16_t gid);
// 1 queued (or skipped as a duplicate), 0 refused.
uint32_t ZWaveDongleJobAdd(DongleJobArgs* args, uint32_t queue);
// Queues a job in one call: type, gid, queue, delay, flags, channel.
uint32_t QueueDongleJob(RFDongle* module, uint8_t type, uint16_t gid, uint32_t queue, uint16_t delay = 0,
                        uint32_t flags = JOB_FLAG_SEND_NOW, uint8_t channel = 0, std::vector<uint8_t> command = {});
// Sends a filled command later, from the quick job worker, with retries.
void QueueCmdInfoJob(RFDongle* module, const CmdInfo* cmd);
void CommonProcessJob(RFDongle* module, DongleJob* job, uint32_t* keep);
// One worker cycle over a queue: runs due jobs, counts delays down, keeps what asked to stay.
void RunJobCycle(RFDongle* module, bool extra);
void ZWaveHandlerQuickProcessThread(RFDongle* module);
void ZWaveHandlerExtraProcessThread(RFDongle* module);
size_t JobQueueSize(RFDongle* module, bool extra);

// gid -> pending mark of JOB_ZWAVE_QUERY_WATT; exists from start-up on.
void CreateQueryWattTable();
void FreeQueryWattTable();
