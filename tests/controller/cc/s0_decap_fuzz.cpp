// Fuzz target of the S0 receive path: the fuzzed bytes become the plaintext of Message
// Encapsulations that carry valid MACs under nonces the gateway gave, so opening, sequencing,
// joining and the dispatch of what comes out are reached; flags send them unwrapped, forged, under
// a wrong identifier, split in two, with a nonce request, or under the inclusion key.
// Input: byte 0 flags (bits 0-1 node: 2 secure, 3 the including node under the inclusion key, 4
// without a record; bit 2 0xC1; bit 3 MAC forged; bit 4 two frames; bit 5 wrong identifier; bit 6
// window closed; bit 7 the rest is one raw S0 command), byte 1 the split point and counter, the
// rest the command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cc/s0_crypto.h"
#include "cc/s0_nonces.h"
#include "cc/security.h"
#include "controller.h"
#include "jobs/jobs.h"
#include "link/receive_dispatch.h"
#include "model/device_model.h"
#include "model/records.h"

namespace {

constexpr uint8_t kOwn = 1;
const uint8_t kKey[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                          0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
const uint8_t kSender[8] = {1, 2, 3, 4, 5, 6, 7, 8};

struct Ground {
  Ground() {
    setenv("DRAVON_ROOT", "/nonexistent-dravon-fuzz", 1);  // log records go nowhere
    ResetControllerState("/dev/ttyACM0");
  }
};

void Deliver(RFDongle* m, uint8_t node, const std::vector<uint8_t>& cmd) {
  const uint8_t head[] = {0x01, static_cast<uint8_t>(cmd.size() + 6), 0x00, 0x04, 0x00, node,
                          static_cast<uint8_t>(cmd.size())};
  UartPacket p;
  p.frame.reserve(sizeof head + cmd.size() + 1);
  p.frame.insert(p.frame.end(), head, head + sizeof head);
  p.frame.insert(p.frame.end(), cmd.begin(), cmd.end());
  p.frame.push_back(0x00);
  p.funcId = 0x04;
  p.gid = GetGlobalDeviceID(m->id, node);
  HandleZwaveSerialPacket(m, &p);
}

// One Message Encapsulation of `header` and `payload` under a nonce the gateway gives `node` now.
std::vector<uint8_t> Wrap(RFDongle* m, uint8_t node, uint8_t flags, uint8_t header, const uint8_t* payload, size_t n) {
  const bool inclusion = (flags & 3) != 0;
  const uint8_t command = (flags & 4) ? 0xC1 : 0x81;
  uint8_t nonce[8] = {};
  GetSecurityDecryptNewNonce(m, node, nonce);
  NonceRecord rec;
  memcpy(rec.iv, kSender, 8);
  memcpy(rec.iv + 8, nonce, 8);
  std::vector<uint8_t> out = {0x98, command};
  out.insert(out.end(), kSender, kSender + 8);
  out.push_back(header);
  out.insert(out.end(), payload, payload + n);
  const size_t l = n + 1;
  DecryptPayload(m, &rec, out.data() + 10, l, inclusion ? 1 : 0);
  out.push_back(static_cast<uint8_t>((flags & 0x20) ? nonce[0] ^ 1 : nonce[0]));
  out.resize(out.size() + kS0MacSize);
  uint8_t ivHeader[kS0IvHeaderSize];
  memcpy(ivHeader, rec.iv, 16);
  ivHeader[16] = command;
  ivHeader[17] = node;
  ivHeader[18] = kOwn;
  ivHeader[19] = static_cast<uint8_t>(l);
  MakeAuthTag(m, ivHeader, out.data() + 10, l, inclusion ? 1 : 0);
  if (flags & 8) out.back() ^= 0x5A;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Ground ground;
  if (size < 2) return 0;
  RFDongle* m = GetDongleByIDX(0);
  ResetRFDongle(m);
  ResetS0State(m);
  {
    std::lock_guard<std::mutex> g(m->receivedListLock);
    m->receivedList.clear();
  }
  m->fd = -1;  // sends fail at once instead of waiting
  m->nodeid = kOwn;
  memcpy(m->networkKey, kKey, sizeof kKey);
  UpdateAuthAndEncKey(m);
  for (uint8_t node : {2, 3}) {
    ChInfoPtr base = GetBaseChannel(CreateNewDevice(m, GetGlobalDeviceID(m->id, node)));
    base->capability = 0x80;
    base->functype = 23;
    base->secure = node == 2 ? 1 : 0;
    base->cmdClassList[0] = 0x25;
    base->cmdClassList[1] = 0x98;
    base->securityCmdClassList[0] = 0x25;
    if (node == 2) CreateChannelToDevice(GetDeviceFromDongle(m, GetGlobalDeviceID(m->id, 2)).get(), 1)->secure = 1;
  }
  const uint8_t flags = data[0];
  const uint8_t node = static_cast<uint8_t>(2 + (flags & 3) % 3);
  if (!(flags & 0x40)) {
    S0LearnModeChanged(m, 1);
    S0SchemeGetAnswered(m, 3);
  }
  const uint8_t* cmd = data + 2;
  size_t n = size - 2;
  if (n > 200) n = 200;
  if (flags & 0x80) {
    Deliver(m, node, std::vector<uint8_t>(cmd, cmd + n));
  } else if (flags & 0x10) {
    const size_t cut = n ? data[1] % (n + 1) : 0;
    const uint8_t c = data[1] & 0x0F;
    Deliver(m, node, Wrap(m, node, flags, static_cast<uint8_t>(0x10 | c), cmd, cut));
    Deliver(m, node, Wrap(m, node, flags, static_cast<uint8_t>(0x30 | c), cmd + cut, n - cut));
  } else {
    Deliver(m, node, Wrap(m, node, flags, 0x00, cmd, n));
  }
  // Jobs queued by the handlers are not run here.
  {
    std::lock_guard<std::mutex> g(m->quickJobsLock);
    m->quickJobs.clear();
  }
  {
    std::lock_guard<std::mutex> g(m->extraJobsLock);
    m->extraJobs.clear();
  }
  return 0;
}
