// Filling and sending one command-class command to a node, or through multi-channel encapsulation
// to one of its end points: what every command-class file's senders share.
#include "cc/cc.h"

#include <algorithm>
#include <cstring>

#include "cc/multi_channel.h"
#include "jobs/jobs.h"
#include "link/receive_dispatch.h"
#include "link/send_engine.h"

namespace ccsend {

void Fill(CmdInfo* cmd, uint16_t gid, const uint8_t* bytes, size_t n) {
  n = std::min(n, sizeof cmd->data);
  FillZWaveCmdToApiInfo(cmd, gid, static_cast<int>(n), {});
  if (n) std::memcpy(cmd->data, bytes, n);
}

void Fill(CmdInfo* cmd, uint16_t gid, std::initializer_list<uint8_t> bytes) {
  Fill(cmd, gid, bytes.begin(), bytes.size());
}

uint8_t ToNode(int sendNow, uint16_t gid, const uint8_t* bytes, size_t n) {
  CmdInfo cmd;
  Fill(&cmd, gid, bytes, n);
  return SendZWaveCmdAutoCheck(&cmd, sendNow);
}

uint8_t ToNode(int sendNow, uint16_t gid, std::initializer_list<uint8_t> bytes) {
  return ToNode(sendNow, gid, bytes.begin(), bytes.size());
}

uint8_t ToEndPoint(int sendNow, uint16_t gid, uint8_t ep, const uint8_t* bytes, size_t n) {
  CmdInfo inner;
  Fill(&inner, gid, bytes, n);
  return SendZWaveMultiChannelCmdEncap(sendNow, gid, 0, ep, &inner);
}

uint8_t ToEndPoint(int sendNow, uint16_t gid, uint8_t ep, std::initializer_list<uint8_t> bytes) {
  return ToEndPoint(sendNow, gid, ep, bytes.begin(), bytes.size());
}

}  // namespace ccsend

void AnswerNode(RFDongle* m, const CmdInfo* question, const uint8_t* bytes, size_t n) {
  CmdInfo answer;
  ccsend::Fill(&answer, question->gid, bytes, n);
  QueueCmdInfoJob(m, &answer);
}

void AnswerNode(RFDongle* m, const CmdInfo* question, std::initializer_list<uint8_t> bytes) {
  AnswerNode(m, question, bytes.begin(), bytes.size());
}

void AskNodeLater(RFDongle* m, uint16_t gid, uint8_t cc, uint8_t cmd) {
  CmdInfo get;
  FillZWaveCmdToApiInfo(&get, gid, 2, {cc, cmd});
  if (IsDeviceSendCmdInstantly(gid))
    QueueCmdInfoJob(m, &get);
  else
    SendZWaveCmdToQueue(&get);
}
