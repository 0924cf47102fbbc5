// Fuzz target of the serial byte stream: the input is cut into reads as the serial thread would get
// them (the first byte picks the read size), fed through the parser, the classification and the
// receive dispatch; unconsumed bytes stay in front of the next read, as in the ring buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "controller.h"
#include "dravon/clock.h"
#include "link/send_engine.h"
#include "link/serial_link.h"
#include "model/events.h"
#include "model/records.h"

namespace {
struct Ground {
  Ground() {
    setenv("DRAVON_ROOT", "/nonexistent-dravon-fuzz", 1);  // log records go nowhere
    ResetControllerState("/dev/ttyACM0");
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Ground ground;
  RFDongle* m = GetDongleByIDX(0);
  ResetRFDongle(m);
  InitBlackList(m);
  {
    std::lock_guard<std::mutex> g(m->receivedListLock);
    m->receivedList.clear();  // the timer's tick would expire them
  }
  m->fd = -1;
  m->nodeid = 1;
  if (size == 0) return 0;
  const size_t chunk = data[0] % 64 + 1;
  // An in-flight send data frame to node 2 when the second byte is odd.
  if (size > 1 && (data[1] & 1)) {
    auto p = std::make_unique<UartPacket>();
    p->frame = {0x01, 0x09, 0x00, 0x13, 0x02, 0x02, 0x20, 0x02, 0x25, 0x0B, 0x00};
    p->funcId = 0x13;
    p->callbackId = 0x0B;
    p->gid = 0x0102;
    std::lock_guard<std::mutex> g(m->sendLock);
    m->rfBusy = 1;
    ZWaveFillUartSerialCommandFromPacket(m, std::move(p));
  }
  std::vector<uint8_t> pending;
  for (size_t off = 1; off < size; off += chunk) {
    const size_t n = std::min(chunk, size - off);
    pending.insert(pending.end(), data + off, data + off + n);
    const size_t used = PacketParserZwave(pending.data(), pending.size(), m);
    if (used > pending.size()) abort();
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(used));
    if (pending.size() > 300) abort();  // only an incomplete frame may stay
  }
  return 0;
}
