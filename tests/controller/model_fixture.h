// The core's test ground with module 0 open and no serial thread: what the senders queue stays in
// the module's send queue or parked list, where the tests read it back byte for byte.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core_fixture.h"

namespace sdktest {

class ModelTest : public CoreTest {
 protected:
  static constexpr uint16_t kGid = 0x0105;  // module 1, node 5

  void SetUp() override {
    CoreTest::SetUp();
    OpenPort();
    m_->nodeid = 1;
  }

  // A device whose base channel lists `classes`; a sleeping one gets its commands parked.
  DevInfoPtr AddDevice(uint16_t gid, bool listening, std::initializer_list<uint8_t> classes = {}) {
    DevInfoPtr dev = AddNode(GetDeviceIDFromGID(gid), listening);
    ChInfoPtr base = GetBaseChannel(dev);
    size_t i = 0;
    for (uint8_t cc : classes) base->cmdClassList[i++] = cc;
    return dev;
  }

  // The frames parked (or queued) since the last call, oldest first.
  std::vector<UartPacketPtr> TakeParked() { return Take(m_->parkedLock, m_->parkedList); }
  std::vector<UartPacketPtr> TakeQueued() { return Take(m_->sendLock, m_->sendQueue); }

  static Bytes CommandBytes(const UartPacket& p) {
    if (p.frame.size() < 6 || p.frame[3] != FUNC_ID_ZW_SEND_DATA) return {};
    return Bytes(p.frame.begin() + 6, p.frame.begin() + 6 + p.frame[5]);
  }

 private:
  template <typename List>
  static std::vector<UartPacketPtr> Take(std::mutex& lock, List& list) {
    std::lock_guard<std::mutex> g(lock);
    std::vector<UartPacketPtr> out;
    for (auto& p : list) out.push_back(std::move(p));
    list.clear();
    return out;
  }
};

}  // namespace sdktest
