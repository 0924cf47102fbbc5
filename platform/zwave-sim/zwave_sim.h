// A Z-Wave module and auxiliary-controller simulator on a pseudo-terminal, for tests, benchmarks
// and the demo: it answers the Serial API requests the controller daemon makes, plays scriptable
// nodes (listening or sleeping, with replies to Gets), answers the auxiliary controller's frames,
// and injects faults on demand (NAK, CAN, lost callbacks, garbage, split frames, silence).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zwsim {

struct Node {
  uint8_t id = 0;
  bool listening = true;
  uint8_t generic = 0x10, specific = 0x01;  // binary switch
  std::vector<uint8_t> classes = {0x20, 0x25, 0x72, 0x86};  // version 1 each
  uint16_t manufacturer = 0x7FFF, productType = 0x0001, productId = 0x0001;  // Manufacturer Specific
  uint8_t value = 0;                         // Basic / Switch Binary state
  bool awake = false;                        // a sleeping node listens from its Wake Up Notification
                                             // until it is sent Wake Up No More Information
  bool reportsAfterSet = false;              // a Basic / Switch Binary Set is followed by a report
                                             // of the new value, `reportDelay` after the callback
  // Association groups 1..n of a node that lists Association (0x85), 5 members each.
  std::map<uint8_t, std::vector<uint8_t>> groups = {{1, {}}};
};

class Simulator {
 public:
  // Opens the pty; `link` (optional) becomes a symlink to its slave side.
  explicit Simulator(const std::string& link = "");
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  const std::string& slavePath() const { return slave_; }
  void start();
  void stop();

  // Network.
  void addNode(const Node& n);
  void setHomeId(uint32_t id) { homeId_ = id; }
  // The SUC node id the module reports (0: none); SET_SUC_NODE_ID with state 1 changes it.
  void setSucNodeId(uint8_t id) { sucId_ = id; }
  void setAuxController(bool on) { aux_ = on; }
  // A node that joins at the next inclusion (ADD_NODE_TO_NETWORK); the next exclusion
  // (REMOVE_NODE_FROM_NETWORK) takes `leaving` out (0: nobody answers). `failAdd`: the next
  // inclusion ends with status 7 after the node is found.
  void setPending(const Node& n) {
    std::lock_guard<std::mutex> g(lock_);
    pending_ = n;
    hasPending_ = true;
  }
  void setLeaving(uint8_t node) { leaving_ = node; }
  void failNextAdd() { failAdd_ = true; }
  // What learn mode ends with: 0 (nothing answers), 6 (done, the module takes `node`) or 7 (failed).
  void setLearnResult(uint8_t status, uint8_t node = 0) {
    learnStatus_ = status;
    learnNode_ = node;
  }
  // The status the network update's callback carries (0: done).
  void setNetworkUpdateStatus(uint8_t s) { netUpdateStatus_ = s; }
  // A failed node is replaced (REPLACE_FAILED_NODE) by the pending node, which takes its id; with
  // none pending the replacement fails.
  bool hasNode(uint8_t id) const {
    std::lock_guard<std::mutex> g(lock_);
    return nodes_.count(id) > 0;
  }
  uint32_t homeId() const { return homeId_; }
  // A reply sent as an application command from `node` when it receives (cc, cmd).
  void setReply(uint8_t node, uint8_t cc, uint8_t cmd, const std::vector<uint8_t>& reply);

  // Faults.
  void nakNext(int n) { nak_ += n; }
  void canNext(int n) { can_ += n; }
  void dropCallbacks(int n) { dropCallbacks_ += n; }
  void setSilent(bool on) { silent_ = on; }
  // The radio: a Send Data's callback (and what its node answers) comes `transmit` after the
  // response, a report after a Set `report` after that callback. A Send Data that arrives while one
  // is still being transmitted is refused (response 0, no callback) and counted, as a real module
  // refuses it.
  void setRadioTimes(std::chrono::milliseconds transmit, std::chrono::milliseconds report) {
    std::lock_guard<std::mutex> g(lock_);
    transmitTime_ = transmit;
    reportDelay_ = report;
  }
  size_t sendDataWhileBusy() const { return sendDataWhileBusy_; }
  // Frames written to the host go out in chunks of `bytes`, `gap` apart (0: whole).
  void splitFrames(size_t bytes, std::chrono::milliseconds gap) {
    std::lock_guard<std::mutex> g(writeLock_);
    splitBytes_ = bytes;
    splitGap_ = gap;
  }
  // Writes raw bytes to the host now (garbage, unsolicited frames).
  void inject(const std::vector<uint8_t>& bytes);
  // An application command from a node (a report...); a Wake Up Notification also wakes the node.
  void sendAppCommand(uint8_t node, const std::vector<uint8_t>& command);

  // What the host sent: every Serial API frame and auxiliary frame, in order.
  std::vector<std::vector<uint8_t>> received() const;
  size_t countFunc(uint8_t func) const;
  size_t acksReceived() const { return acks_; }
  bool waitFor(std::function<bool()> done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Runs a script of lines (see zwave-sim.cpp for the words); false on an unknown line.
  bool command(const std::string& line);

  static std::vector<uint8_t> Frame(uint8_t type, uint8_t func, const std::vector<uint8_t>& params);
  static uint8_t Checksum(const std::vector<uint8_t>& frame);

 private:
  void run();
  void handleBytes();
  void handleFrame(const std::vector<uint8_t>& f);
  void handleM0(const std::vector<uint8_t>& f);
  void handleSendData(const std::vector<uint8_t>& f);
  void answerNodeInfo(uint8_t node);
  void handleAddNode(uint8_t mode, uint8_t cb);
  void handleRemoveNode(uint8_t mode, uint8_t cb);
  bool isFailed(uint8_t node);
  void write(const std::vector<uint8_t>& bytes);
  // Writes `bytes` at `due` (the run loop sends what has fallen due).
  void writeLater(std::chrono::steady_clock::time_point due, std::vector<uint8_t> bytes);
  void writeDue();
  int msToNextDue();

  int master_ = -1;
  std::string slave_, link_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::vector<uint8_t> in_;
  mutable std::mutex lock_;
  std::vector<std::vector<uint8_t>> received_;
  std::map<uint8_t, Node> nodes_;
  std::set<uint8_t> failed_;  // nodes the module reports as failed (lock_)
  Node pending_;              // joins at the next inclusion when hasPending_ (lock_)
  bool hasPending_ = false;
  uint8_t lastAdded_ = 0;     // the node of the inclusion in progress, for the stop's "done" (lock_)
  std::atomic<uint8_t> leaving_{0}, learnStatus_{0}, learnNode_{0}, netUpdateStatus_{0}, routeStatus_{0};
  std::atomic<bool> failAdd_{false};
  std::map<uint32_t, std::vector<uint8_t>> replies_;
  std::atomic<uint32_t> homeId_{0xC0FFEE01};
  std::atomic<uint8_t> sucId_{1};
  std::atomic<bool> aux_{true}, silent_{false};
  std::atomic<int> nak_{0}, can_{0}, dropCallbacks_{0};
  std::atomic<size_t> acks_{0};
  std::chrono::milliseconds transmitTime_{0}, reportDelay_{0};
  std::chrono::steady_clock::time_point transmitEnd_{};  // until then a Send Data is on the air
  std::multimap<std::chrono::steady_clock::time_point, std::vector<uint8_t>> later_;
  std::atomic<size_t> sendDataWhileBusy_{0};
  size_t splitBytes_ = 0;
  std::chrono::milliseconds splitGap_{0};
  std::mutex writeLock_;
};

}  // namespace zwsim
