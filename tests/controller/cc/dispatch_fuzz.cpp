// Fuzz target of the command-class dispatch: one application command from a node goes through the
// receive dispatch, the unwrapping and the report handlers into a fixed population of devices
// (known products with end points, unknown and sleeping nodes, a node without a record).
// Input: byte 0 picks the source node, byte 1 the global switches of the handlers (bit 7: the
// length byte of the frame is taken from byte 2 instead of the input's length), the rest is the command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "controller.h"
#include "jobs/jobs.h"
#include "jobs/timer.h"
#include "link/receive_dispatch.h"
#include "link/send_engine.h"
#include "model/device_model.h"
#include "model/events.h"
#include "model/records.h"

namespace {

struct Ground {
  Ground() {
    setenv("DRAVON_ROOT", "/nonexistent-dravon-fuzz", 1);  // log records go nowhere
    ResetControllerState("/dev/ttyACM0");
  }
};

struct Population {
  uint8_t node;
  uint32_t code;
  uint8_t funcType;
  uint8_t endPoints;
  uint8_t listening;
  std::vector<uint8_t> classes;
};

const Population kDevices[] = {
    {2, 0x01010167, 28, 3, 0x80, {0x20, 0x25, 0x60, 0x8E, 0x85}},
    {3, 0x00005131, 28, 4, 0x80, {0x20, 0x5B, 0x60}},
    {4, 0x0101FE12, 28, 2, 0x80, {0x25, 0x32, 0x60}},
    {5, 0x01010551, 24, 0, 0x80, {0x26, 0x70, 0x72, 0x86}},
    {6, 0x00005211, 26, 0, 0x80, {0x26}},
    {7, 0x01010939, 28, 0, 0x00, {0x5B, 0x80, 0x84}},
    {8, 0x01010A6F, 31, 1, 0x00, {0x62, 0x63, 0x5B}},
    {9, 0x0B001001, 20, 1, 0x00, {0x30, 0x80}},
    {10, 0x01010173, 28, 2, 0x80, {0x20, 0x26, 0x60}},
    {11, 0x00008510, 28, 0, 0x00, {0x5B}},
    {12, 0x01FF0101, 13, 0, 0x00, {0x20, 0x30, 0x71, 0x84, 0x85}},
    {13, 0x01010101, 23, 0, 0x80, {0x25, 0x63, 0x85}},
};
constexpr uint8_t kNodes = 13;  // nodes 2 to 14; 14 has no record

void Populate(RFDongle* m) {
  for (const auto& p : kDevices) {
    DevInfoPtr dev = CreateNewDevice(m, GetGlobalDeviceID(m->id, p.node));
    dev->globalProductCode = p.code;
    ChInfoPtr base = GetBaseChannel(dev);
    base->functype = p.funcType;
    base->capability = p.listening;
    base->basicClass = p.node == 13 ? 2 : 4;
    for (size_t i = 0; i < p.classes.size(); ++i) base->cmdClassList[i] = p.classes[i];
    for (uint8_t ep = 1; ep <= p.endPoints; ++ep)
      CreateChannelToDevice(dev.get(), ep)->functype = static_cast<uint8_t>(ep % 2 ? 23 : 26);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Ground ground;
  if (size < 3) return 0;
  RFDongle* m = GetDongleByIDX(0);
  ResetRFDongle(m);
  InitBlackList(m);
  {
    std::lock_guard<std::mutex> g(m->receivedListLock);
    m->receivedList.clear();  // the timer's tick would expire them
  }
  m->fd = -1;  // sends fail at once instead of waiting
  m->nodeid = 1;
  m->lifelineNodeId = 0;
  Populate(m);
  ctl().switches.basicSetMask = 255;
  ctl().inclusion.includefalg2 = data[1] & 1;
  ctl().inclusion.includegroupflag = (data[1] >> 1) & 1;
  ctl().capability.Start_typechange = (data[1] >> 2) & 1;
  ctl().capability.getcap_armed = (data[1] >> 3) & 1;

  const uint8_t node = static_cast<uint8_t>(2 + data[0] % kNodes);
  const bool rawLength = (data[1] & 0x80) != 0;
  const uint8_t* cmd = data + (rawLength ? 3 : 2);
  size_t n = size - (rawLength ? 3 : 2);
  if (n > 240) n = 240;
  const uint8_t head[] = {0x01, static_cast<uint8_t>(n + 6), 0x00, 0x04, 0x00, node,
                          static_cast<uint8_t>(rawLength ? data[2] : n)};
  UartPacket p;
  p.frame.reserve(sizeof head + n + 1);
  p.frame.insert(p.frame.end(), head, head + sizeof head);
  p.frame.insert(p.frame.end(), cmd, cmd + n);
  p.frame.push_back(0x00);  // the checksum, already checked by the parser
  p.funcId = 0x04;
  p.gid = GetGlobalDeviceID(m->id, node);
  HandleZwaveSerialPacket(m, &p);

  {
    std::lock_guard<std::mutex> g(m->eventLock);
    if (m->events.size() > gMaxResponseEventQueueSize) abort();
  }
  for (const auto& dev : GetDeviceList(m))
    for (const auto& ch : GetChannelList(dev.get()))
      if (GetGroupList(ch.get()).size() > 255) abort();
  return 0;
}
