// Ground of the report-family tests: a listening device on module 0 whose channels and class
// versions a case sets up, commands from it through the receive dispatch, and the events raised.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core_fixture.h"
#include "model/device_model.h"

namespace sdktest {

struct RaisedEvent {
  uint16_t code, gid;
  uint8_t channel;
  std::string data;
  bool operator==(const RaisedEvent& o) const {
    return code == o.code && gid == o.gid && channel == o.channel && data == o.data;
  }
};
inline std::ostream& operator<<(std::ostream& os, const RaisedEvent& e) {
  return os << "{" << e.code << ", " << e.gid << ", " << int(e.channel) << ", '" << e.data << "'}";
}

class CcTest : public CoreTest {
 protected:
  static constexpr uint16_t kGid = 0x0105;

  void SetUp() override {
    CoreTest::SetUp();
    OpenPort();
    m_->nodeid = 1;
  }
  // A device of that product code with channels (id, function type); the base channel lists `classes`
  // with their versions.
  DevInfoPtr Device(uint32_t code, std::vector<std::pair<uint8_t, uint8_t>> channels = {{0, 0}},
                    std::vector<std::pair<uint8_t, uint8_t>> classes = {}, uint16_t gid = kGid) {
    DevInfoPtr dev = AddNode(GetDeviceIDFromGID(gid));
    dev->globalProductCode = code;
    for (auto [chid, funcType] : channels) CreateChannelToDevice(dev.get(), chid)->functype = funcType;
    ChInfoPtr base = GetBaseChannel(dev);
    for (size_t i = 0; i < classes.size(); ++i) base->cmdClassList[i] = classes[i].first;
    for (auto [cc, version] : classes) SetCCVersion(base.get(), cc, version);
    return dev;
  }
  void Send(const Bytes& cmd, uint16_t gid = kGid) { Dispatch(m_, AppCmd(GetDeviceIDFromGID(gid), cmd), gid); }
  std::vector<RaisedEvent> TakeEvents() {
    std::lock_guard<std::mutex> g(m_->eventLock);
    std::vector<RaisedEvent> out;
    for (const auto& e : m_->events)
      out.push_back({e->eventCode, e->gid, e->channel,
                     std::string(reinterpret_cast<const char*>(e->data), e->dataLength)});
    m_->events.clear();
    return out;
  }
  std::vector<uint16_t> TakeCodes() {
    std::vector<uint16_t> out;
    for (const auto& e : TakeEvents()) out.push_back(e.code);
    return out;
  }
};

}  // namespace sdktest
