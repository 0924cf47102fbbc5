// Powerlevel command class: other nodes setting the gateway's radio power for a while, asking for
// it, and asking the gateway to test its link to a node with test frames. Handlers run on the
// serial thread; the test frames and the restore are sent by the timer thread (jobs/timer.cpp), one
// frame per 100 ms tick; the test fields they share are atomics of the module record.
#include "cc/powerlevel.h"

#include "cc/cc.h"
#include "cc/rows.h"
#include "dravonlog.h"
#include "jobs/jobs.h"
#include "link/send_engine.h"
#include "link/serial_api.h"
#include "model/records.h"

namespace {

enum TestStatus : uint8_t { kTestFailed = 0, kTestSuccess = 1, kTestInProgress = 2 };

// RF power level set: 01 04 00 17 level CHK (the checksum is filled in when the packet is made).
void SendRfPowerLevel(RFDongle* m, uint8_t level, uint8_t callbackId) {
  const uint8_t frame[] = {SOF, 0x04, 0x00, FUNC_ID_ZW_RF_POWER_LEVEL_SET, level, 0x00};
  SendZWaveCmdInstantlyByRawData(m, 0, callbackId, frame, sizeof frame);
}

}  // namespace

void HZCC_PowerlevelSet(RFDongle* m, const CmdInfo* rec) {
  const uint8_t level = rec->data[2], timeout = rec->data[3];
  SendRfPowerLevel(m, level, GetZWavePacketToken(m));
  m->powerlevelTimeout = timeout;
}

void HZCC_PowerlevelGet(RFDongle* m, const CmdInfo*) {
  QueueDongleJob(m, JOB_ZWAVE_POWERLEVEL_GET, m->powerlevelGid, JOB_QUEUE_QUICK);
}

void HZCC_PowerlevelTestNodeSet(RFDongle* m, const CmdInfo* rec) {
  const uint8_t node = rec->data[2], level = rec->data[3];
  const uint16_t count = static_cast<uint16_t>(rec->data[4] << 8 | rec->data[5]);
  if (m->testFramesLeft != 0 || node == 0) {
    DRAVON_LOG(3, TAG_CORE, "power-level test to node %d ignored (%d frames left)\n", node, m->testFramesLeft.load());
    return;
  }
  m->testNodeGid = GetGlobalDeviceID(m->id, node);
  m->testPowerLevel = level;
  // Cleared when a test starts, not when it ends: the last frame's acknowledgement may come after
  // the timer's last tick, and the Get after the test reports this test's frames.
  m->testFramesAcked = 0;
  SendRfPowerLevel(m, level, 0);
  // Last: the timer starts sending once frames are left.
  m->testFramesLeft = count;
}

void HZCC_PowerlevelTestNodeGet(RFDongle* m, const CmdInfo* rec) {
  const uint16_t left = m->testFramesLeft;
  const uint8_t status = left ? kTestInProgress : m->testFramesAcked ? kTestSuccess : kTestFailed;
  m->testStatus = status;
  AnswerNode(m, rec,
             {COMMAND_CLASS_POWERLEVEL, POWERLEVEL_TEST_NODE_REPORT, GetDeviceIDFromGID(m->testNodeGid), status,
              static_cast<uint8_t>(left >> 8), static_cast<uint8_t>(left)});
}

// Send test frame: 01 06 00 BE node power callback CHK, at normal power (0).
void SendPowerlevelTestFrame(RFDongle* m) {
  const uint16_t gid = m->testNodeGid;
  const uint8_t callbackId = GetZWavePacketToken(m);
  const uint8_t frame[] = {SOF, 0x06, 0x00, FUNC_ID_ZW_SEND_TEST_FRAME, GetDeviceIDFromGID(gid), 0x00, callbackId, 0x00};
  SendZWaveCmdInstantlyByRawData(m, gid, callbackId, frame, sizeof frame);
}

void RestorePowerlevel(RFDongle* m) { SendRfPowerLevel(m, 0, 0); }

namespace {
const CcRow kRows[] = {
    {COMMAND_CLASS_POWERLEVEL, POWERLEVEL_SET, 4, [](const CcContext& c) { HZCC_PowerlevelSet(c.module, c.rec); }},
    {COMMAND_CLASS_POWERLEVEL, POWERLEVEL_GET, 2,
     [](const CcContext& c) {
       c.module->powerlevelGid = c.rec->gid;
       HZCC_PowerlevelGet(c.module, c.rec);
     }},
    {COMMAND_CLASS_POWERLEVEL, POWERLEVEL_TEST_NODE_SET, 6,
     [](const CcContext& c) { HZCC_PowerlevelTestNodeSet(c.module, c.rec); }},
    {COMMAND_CLASS_POWERLEVEL, POWERLEVEL_TEST_NODE_GET, 2,
     [](const CcContext& c) { HZCC_PowerlevelTestNodeGet(c.module, c.rec); }},
};
}  // namespace

CcRowList PowerlevelRows() { return RowsOf(kRows); }
