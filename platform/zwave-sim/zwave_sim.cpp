// The simulated Z-Wave module and auxiliary controller behind a pseudo-terminal.
#include "zwave_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace zwsim {
namespace {
constexpr uint8_t kSof = 0x01, kAck = 0x06, kNak = 0x15, kCan = 0x18, kM0Ack = 0xC5;
constexpr uint8_t kOwnNode = 1;

uint8_t Xor(const std::vector<uint8_t>& f) {
  uint8_t c = 0xFF;
  for (size_t i = 1; i + 1 < f.size(); ++i) c ^= f[i];
  return c;
}

uint8_t Hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t Lo(uint16_t v) { return static_cast<uint8_t>(v); }

uint32_t Key(uint8_t node, uint8_t cc, uint8_t cmd) { return (uint32_t{node} << 16) | (uint32_t{cc} << 8) | cmd; }

// A node's association groups: Set and Remove change the members, Get and Groupings Get answer.
std::vector<uint8_t> Association(Node& n, const std::vector<uint8_t>& cmd) {
  constexpr uint8_t kCapacity = 5;
  const bool listed = std::find(n.classes.begin(), n.classes.end(), 0x85) != n.classes.end();
  if (!listed) return {};
  if (cmd[1] == 0x05) return {0x85, 0x06, static_cast<uint8_t>(n.groups.size())};
  if (cmd.size() < 3) return {};
  auto group = n.groups.find(cmd[2]);
  if (group == n.groups.end()) return {};
  auto& members = group->second;
  for (size_t i = 3; i < cmd.size(); ++i) {
    auto at = std::find(members.begin(), members.end(), cmd[i]);
    if (cmd[1] == 0x01 && at == members.end() && members.size() < kCapacity) members.push_back(cmd[i]);
    if (cmd[1] == 0x04 && at != members.end()) members.erase(at);
  }
  if (cmd[1] != 0x02) return {};
  std::vector<uint8_t> report = {0x85, 0x03, cmd[2], kCapacity, 0x00};
  report.insert(report.end(), members.begin(), members.end());
  return report;
}

std::vector<uint8_t> Hex(std::istream& in) {
  std::vector<uint8_t> out;
  for (std::string w; in >> w;) out.push_back(static_cast<uint8_t>(std::stoul(w, nullptr, 16)));
  return out;
}
}  // namespace

uint8_t Simulator::Checksum(const std::vector<uint8_t>& f) { return Xor(f); }

std::vector<uint8_t> Simulator::Frame(uint8_t type, uint8_t func, const std::vector<uint8_t>& params) {
  std::vector<uint8_t> f = {kSof, static_cast<uint8_t>(params.size() + 3), type, func};
  f.reserve(params.size() + 5);
  f.insert(f.end(), params.begin(), params.end());
  f.push_back(0);
  f.back() = Xor(f);
  return f;
}

Simulator::Simulator(const std::string& link)
    : link_(link), memory_(65536), extNvm_(32768), moduleNvm_(4096) {
  for (size_t i = 0; i < memory_.size(); ++i) memory_[i] = static_cast<uint8_t>(i * 3 + 1);
  for (size_t i = 0; i < extNvm_.size(); ++i) extNvm_[i] = static_cast<uint8_t>(i * 13 + (i >> 8) + 5);
  for (size_t i = 0; i < moduleNvm_.size(); ++i) moduleNvm_[i] = static_cast<uint8_t>(i * 7 + (i >> 8) + 2);
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("pty");
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname");
  slave_ = name;
  struct termios tio;
  if (tcgetattr(master_, &tio) == 0) {
    cfmakeraw(&tio);
    tcsetattr(master_, TCSANOW, &tio);
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (!link_.empty()) {
    unlink(link_.c_str());
    if (symlink(slave_.c_str(), link_.c_str()) != 0) throw std::runtime_error("symlink " + link_);
  }
}

Simulator::~Simulator() {
  stop();
  if (!link_.empty()) unlink(link_.c_str());
  if (master_ >= 0) close(master_);
}

void Simulator::start() {
  if (running_.exchange(true)) return;
  thread_ = std::thread([this] { run(); });
}

void Simulator::stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

void Simulator::addNode(const Node& n) {
  std::lock_guard<std::mutex> g(lock_);
  nodes_[n.id] = n;
}

void Simulator::setReply(uint8_t node, uint8_t cc, uint8_t cmd, const std::vector<uint8_t>& reply) {
  std::lock_guard<std::mutex> g(lock_);
  replies_[Key(node, cc, cmd)] = reply;
}

std::vector<std::vector<uint8_t>> Simulator::received() const {
  std::lock_guard<std::mutex> g(lock_);
  return received_;
}

size_t Simulator::countFunc(uint8_t func) const {
  std::lock_guard<std::mutex> g(lock_);
  size_t n = 0;
  for (const auto& f : received_)
    if (f.size() > 3 && f[0] == kSof && f[3] == func) ++n;
  return n;
}

bool Simulator::waitFor(std::function<bool()> done, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void Simulator::write(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> g(writeLock_);
  const size_t chunk = splitBytes_ ? splitBytes_ : bytes.size();
  for (size_t off = 0; off < bytes.size(); off += chunk) {
    const size_t n = std::min(chunk, bytes.size() - off);
    size_t done = 0;
    for (int tries = 0; done < n && tries < 200; ++tries) {
      ssize_t w = ::write(master_, bytes.data() + off + done, n - done);
      if (w > 0) done += static_cast<size_t>(w);
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (splitBytes_ && off + n < bytes.size()) std::this_thread::sleep_for(splitGap_);
  }
}

void Simulator::inject(const std::vector<uint8_t>& bytes) { write(bytes); }

void Simulator::sendAppCommand(uint8_t node, const std::vector<uint8_t>& command) {
  if (command.size() >= 2 && command[0] == 0x84 && command[1] == 0x07) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = nodes_.find(node);
    if (it != nodes_.end()) it->second.awake = true;
  }
  std::vector<uint8_t> p = {0x00, node, static_cast<uint8_t>(command.size())};
  p.reserve(command.size() + 3);
  p.insert(p.end(), command.begin(), command.end());
  write(Frame(0x00, 0x04, p));
}

void Simulator::writeLater(std::chrono::steady_clock::time_point due, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> g(lock_);
  later_.emplace(due, std::move(bytes));
}

void Simulator::writeDue() {
  for (;;) {
    std::vector<uint8_t> bytes;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (later_.empty() || later_.begin()->first > std::chrono::steady_clock::now()) return;
      bytes = std::move(later_.begin()->second);
      later_.erase(later_.begin());
    }
    write(bytes);
  }
}

int Simulator::msToNextDue() {
  std::lock_guard<std::mutex> g(lock_);
  if (later_.empty()) return 20;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(later_.begin()->first - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long>(left.count(), 0, 20));
}

void Simulator::run() {
  while (running_) {
    writeDue();
    struct pollfd p {master_, POLLIN, 0};
    if (poll(&p, 1, msToNextDue()) <= 0) continue;
    uint8_t buf[512];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) {
      // Nobody holds the slave side open (EIO): wait for the host to open it.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (silent_) continue;
    in_.insert(in_.end(), buf, buf + n);
    handleBytes();
  }
}

void Simulator::handleBytes() {
  size_t i = 0;
  while (i < in_.size()) {
    const uint8_t b = in_[i];
    if (b == kAck || b == kM0Ack) {
      ++acks_;
      ++i;
      continue;
    }
    if (b != kSof && b != 0xA5 && b != 0xA1) {
      ++i;
      continue;
    }
    if (i + 1 >= in_.size() || i + in_[i + 1] + 2 > in_.size()) break;
    std::vector<uint8_t> f(in_.begin() + i, in_.begin() + i + in_[i + 1] + 2);
    i += f.size();
    {
      std::lock_guard<std::mutex> g(lock_);
      received_.push_back(f);
    }
    if (b == kSof)
      handleFrame(f);
    else
      handleM0(f);
  }
  in_.erase(in_.begin(), in_.begin() + static_cast<long>(i));
}

void Simulator::handleFrame(const std::vector<uint8_t>& f) {
  if (f.size() < 5 || f.back() != Xor(f)) {
    write({kNak});
    return;
  }
  if (nak_ > 0) {
    --nak_;
    write({kNak});
    return;
  }
  if (can_ > 0) {
    --can_;
    write({kCan});
    return;
  }
  write({kAck});
  if (handleMemory(f)) return;
  const uint8_t func = f[3];
  std::vector<uint8_t> r;
  switch (func) {
    case 0x15: {
      const char text[] = "Z-Wave 4.05";
      r.assign(text, text + sizeof text);
      r.push_back(0x01);
      break;
    }
    case 0x02: {
      r = {0x05, 0x08, 29};
      std::vector<uint8_t> mask(29, 0);
      mask[0] |= 1;  // the module itself
      {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& [id, n] : nodes_) mask[(id - 1) / 8] |= static_cast<uint8_t>(1u << ((id - 1) % 8));
      }
      r.insert(r.end(), mask.begin(), mask.end());
      r.push_back(0x05);
      r.push_back(0x00);
      break;
    }
    case 0x05: r = {0x08}; break;
    case 0x20: {
      const uint32_t h = homeId_;
      r = {static_cast<uint8_t>(h >> 24), static_cast<uint8_t>(h >> 16), static_cast<uint8_t>(h >> 8),
           static_cast<uint8_t>(h), kOwnNode};
      break;
    }
    case 0x56: r = {sucId_.load()}; break;
    case 0xBD: r = {0x01}; break;
    case 0xBA: r = {0x00}; break;
    case 0x41: {
      std::lock_guard<std::mutex> g(lock_);
      auto it = f.size() > 4 ? nodes_.find(f[4]) : nodes_.end();
      if (it == nodes_.end())
        r = {0, 0, 0, 0, 0, 0};
      else
        r = {static_cast<uint8_t>(it->second.listening ? 0x80 : 0x00), 0x00, 0x00, 0x04, it->second.generic,
             it->second.specific};
      break;
    }
    case 0x13:
      handleSendData(f);
      return;
    case 0x54:  // set SUC node id: accepted; for another node the callback says it succeeded
      if (f.size() > 5) sucId_ = f[5] == 1 ? f[4] : (sucId_ == f[4] ? 0 : sucId_.load());
      write(Frame(0x01, func, {0x01}));
      if (f.size() > 9 && f[4] != kOwnNode && f[8] != 0) write(Frame(0x00, func, {f[8], 0x05}));
      return;
    case 0x60:
      write(Frame(0x01, func, {0x01}));
      if (f.size() > 5) answerNodeInfo(f[4]);
      return;
    case 0xBE: {  // send test frame: accepted, then acknowledged when the node is in the network
      write(Frame(0x01, func, {0x01}));
      bool known;
      {
        std::lock_guard<std::mutex> g(lock_);
        known = f.size() > 4 && nodes_.count(f[4]) > 0;
      }
      if (f.size() > 7) write(Frame(0x00, func, {f[6], static_cast<uint8_t>(known ? 0x00 : 0x01)}));
      return;
    }
    case 0x46:  // assign and delete return route: accepted, then done (or failed, as scripted)
    case 0x47: {
      write(Frame(0x01, func, {0x01}));
      const size_t cb = func == 0x46 ? 6 : 5;
      if (f.size() > cb + 1) write(Frame(0x00, func, {f[cb], routeStatus_.load()}));
      return;
    }
    case 0x63: {  // replace failed node: "ready", then the pending node takes its id, or "failed"
      const uint8_t node = f.size() > 4 ? f[4] : 0;
      const bool failed = isFailed(node);
      write(Frame(0x01, func, {static_cast<uint8_t>(failed ? 0x00 : 0x08)}));
      if (!failed || f.size() < 7) return;
      write(Frame(0x00, func, {f[5], 0x03}));
      bool replaced;
      {
        std::lock_guard<std::mutex> g(lock_);
        replaced = hasPending_;
        if (replaced) {
          hasPending_ = false;
          Node n = pending_;
          n.id = node;
          nodes_[node] = n;
          failed_.erase(node);
        }
      }
      write(Frame(0x00, func, {f[5], static_cast<uint8_t>(replaced ? 0x04 : 0x05)}));
      return;
    }
    case 0x61: {  // remove failed node: started and done for a failed node, else "not failed"
      const uint8_t node = f.size() > 4 ? f[4] : 0;
      const bool failed = isFailed(node);
      write(Frame(0x01, func, {static_cast<uint8_t>(failed ? 0x00 : 0x08)}));
      if (failed && f.size() > 6) {
        {
          std::lock_guard<std::mutex> g(lock_);
          nodes_.erase(node);
          failed_.erase(node);
        }
        write(Frame(0x00, func, {f[5], 0x01}));
      }
      return;
    }
    case 0x62:
      r = {static_cast<uint8_t>(f.size() > 4 && isFailed(f[4]) ? 0x01 : 0x00)};
      break;
    case 0x12:  // send node information: accepted, then sent
      write(Frame(0x01, func, {0x01}));
      if (f.size() > 7) write(Frame(0x00, func, {f[6], 0x00}));
      return;
    case 0x4A:  // add node: the statuses come as callbacks
      if (f.size() > 6) handleAddNode(f[4], f[5]);
      return;
    case 0x4B:
      if (f.size() > 6) handleRemoveNode(f[4], f[5]);
      return;
    case 0x50: {  // learn mode: started, then what the script says
      if (f.size() < 7 || f[4] == 0) return;
      write(Frame(0x00, func, {f[5], 0x01, 0x00, 0x00}));
      const uint8_t status = learnStatus_;
      if (status == 6 || status == 7)
        write(Frame(0x00, func, {f[5], status, static_cast<uint8_t>(status == 6 ? learnNode_.load() : 0), 0x00}));
      return;
    }
    case 0x53:  // request network update: accepted, then the scripted end
      write(Frame(0x01, func, {0x01}));
      if (f.size() > 5) write(Frame(0x00, func, {f[4], netUpdateStatus_.load()}));
      return;
    case 0x42: {  // set default: the network is gone, a new home id
      {
        std::lock_guard<std::mutex> g(lock_);
        nodes_.clear();
        failed_.clear();
      }
      homeId_ = homeId_ + 1;
      sucId_ = 0;
      r = {0x01};
      break;
    }
    case 0x10: case 0x17: case 0x52:
      r = {0x01};
      break;
    default:
      return;
  }
  write(Frame(0x01, func, r));
}

// Inclusion: "learn ready", then for a pending node "found", "adding slave" with its information and
// "protocol done"; the host's stop (mode 5) answers "done" with the node included.
void Simulator::handleAddNode(uint8_t mode, uint8_t cb) {
  constexpr uint8_t kStop = 5;
  if ((mode & 0x0F) == kStop) {
    uint8_t node;
    {
      std::lock_guard<std::mutex> g(lock_);
      node = lastAdded_;
      lastAdded_ = 0;
    }
    if (cb) write(Frame(0x00, 0x4A, {cb, 0x06, node, 0x00}));
    return;
  }
  write(Frame(0x00, 0x4A, {cb, 0x01, 0x00, 0x00}));
  Node n;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!hasPending_) return;
    hasPending_ = false;
    n = pending_;
  }
  write(Frame(0x00, 0x4A, {cb, 0x02, 0x00, 0x00}));
  if (failAdd_.exchange(false)) {
    write(Frame(0x00, 0x4A, {cb, 0x07, 0x00, 0x00}));
    return;
  }
  std::vector<uint8_t> info = {cb, 0x03, n.id, static_cast<uint8_t>(n.classes.size() + 3), 0x04, n.generic, n.specific};
  info.insert(info.end(), n.classes.begin(), n.classes.end());
  {
    std::lock_guard<std::mutex> g(lock_);
    nodes_[n.id] = n;
    lastAdded_ = n.id;
  }
  write(Frame(0x00, 0x4A, info));
  write(Frame(0x00, 0x4A, {cb, 0x05, n.id, 0x00}));
}

// Exclusion: "learn ready", then for the leaving node "found", "removing slave" and "done", each
// with its id; the node leaves the network.
void Simulator::handleRemoveNode(uint8_t mode, uint8_t cb) {
  if ((mode & 0x0F) == 5) return;
  write(Frame(0x00, 0x4B, {cb, 0x01, 0x00, 0x00}));
  const uint8_t node = leaving_.exchange(0);
  if (node == 0) return;
  {
    std::lock_guard<std::mutex> g(lock_);
    nodes_.erase(node);
    failed_.erase(node);
  }
  write(Frame(0x00, 0x4B, {cb, 0x02, 0x00, 0x00}));
  write(Frame(0x00, 0x4B, {cb, 0x03, node, 0x00}));
  write(Frame(0x00, 0x4B, {cb, 0x06, node, 0x00}));
}

// Application Update with the node's information, or "request failed" for a node that does not
// listen now.
void Simulator::answerNodeInfo(uint8_t node) {
  std::vector<uint8_t> update = {0x81, 0x00, 0x00};
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = nodes_.find(node);
    if (it != nodes_.end() && (it->second.listening || it->second.awake)) {
      const Node& n = it->second;
      update = {0x84, node, static_cast<uint8_t>(n.classes.size() + 3), 0x04, n.generic, n.specific};
      update.insert(update.end(), n.classes.begin(), n.classes.end());
    }
  }
  write(Frame(0x00, 0x49, update));
}

void Simulator::handleSendData(const std::vector<uint8_t>& f) {
  if (f.size() < 8) return;
  const uint8_t node = f[4], len = f[5];
  if (static_cast<size_t>(len) + 9 > f.size()) return;
  const std::vector<uint8_t> cmd(f.begin() + 6, f.begin() + 6 + len);
  const uint8_t cb = f[7 + len];
  const auto now = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point callbackAt, reportAt;
  bool busy;
  {
    std::lock_guard<std::mutex> g(lock_);
    busy = now < transmitEnd_;
    if (!busy) {
      transmitEnd_ = callbackAt = now + transmitTime_;
      reportAt = callbackAt + reportDelay_;
    }
  }
  if (busy) {
    ++sendDataWhileBusy_;
    write(Frame(0x01, 0x13, {0x00}));
    return;
  }
  write(Frame(0x01, 0x13, {0x01}));
  bool known = false, setReport = false;
  std::vector<uint8_t> reply, follow;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = nodes_.find(node);
    known = it != nodes_.end() && (it->second.listening || it->second.awake);
    if (known && cmd.size() >= 2) {
      Node& n = it->second;
      auto rep = replies_.find(Key(node, cmd[0], cmd[1]));
      if (rep != replies_.end()) {
        reply = rep->second;
      } else if (cmd[0] == 0x72 && cmd[1] == 0x04) {
        reply = {0x72, 0x05, Hi(n.manufacturer), Lo(n.manufacturer), Hi(n.productType), Lo(n.productType),
                 Hi(n.productId), Lo(n.productId)};
      } else if (cmd[0] == 0x86 && cmd[1] == 0x11) {
        reply = {0x86, 0x12, 0x03, 0x04, 0x05, 0x01, 0x00};  // library 3, protocol 4.05, application 1.00
      } else if (cmd[0] == 0x85) {
        reply = Association(n, cmd);
      } else if (cmd[0] == 0x7A && n.runsFirmwareUpdate &&
                 std::find(n.classes.begin(), n.classes.end(), 0x7A) != n.classes.end()) {
        reply = firmwareNode(n, cmd, &follow);
      } else if (cmd[0] == 0x84 && cmd[1] == 0x08) {
        n.awake = false;
      } else if (cmd[0] == 0x86 && cmd[1] == 0x13 && cmd.size() >= 3) {
        const bool listed = std::find(n.classes.begin(), n.classes.end(), cmd[2]) != n.classes.end();
        reply = {0x86, 0x14, cmd[2], static_cast<uint8_t>(listed ? 1 : 0)};
      } else if ((cmd[0] == 0x20 || cmd[0] == 0x25) && cmd[1] == 0x01 && cmd.size() >= 3) {
        n.value = cmd[2];
        if (n.reportsAfterSet) {
          reply = {cmd[0], 0x03, n.value};
          setReport = true;
        }
      } else if ((cmd[0] == 0x20 || cmd[0] == 0x25) && cmd[1] == 0x02) {
        reply = {cmd[0], 0x03, n.value};
      }
    }
  }
  std::vector<uint8_t> callback;
  if (dropCallbacks_ > 0)
    --dropCallbacks_;
  else
    callback = Frame(0x00, 0x13, {cb, static_cast<uint8_t>(known ? 0x00 : 0x01)});
  std::vector<uint8_t> answer;
  if (known && !reply.empty()) {
    std::vector<uint8_t> p = {0x00, node, static_cast<uint8_t>(reply.size())};
    p.insert(p.end(), reply.begin(), reply.end());
    answer = Frame(0x00, 0x04, p);
  }
  if (callbackAt <= now) {
    if (!callback.empty()) write(callback);
    if (!answer.empty() && !setReport) sendAppCommand(node, reply);
    if (known && !follow.empty()) sendAppCommand(node, follow);
  } else {
    if (!callback.empty()) writeLater(callbackAt, callback);
    if (!answer.empty() && !setReport) writeLater(callbackAt, answer);
    if (known && !follow.empty()) {
      std::vector<uint8_t> p = {0x00, node, static_cast<uint8_t>(follow.size())};
      p.insert(p.end(), follow.begin(), follow.end());
      writeLater(callbackAt + std::chrono::milliseconds(1), Frame(0x00, 0x04, p));
    }
  }
  if (setReport) writeLater(reportAt, answer);
}

void Simulator::handleM0(const std::vector<uint8_t>& f) {
  uint8_t c = Xor(f);
  if (c == 0x01) c = 0x00;
  if (f.size() < 4 || f.back() != c) return;
  write({kM0Ack});
  if (!aux_) return;
  const uint8_t cmd = f[2];
  std::vector<uint8_t> values;
  switch (cmd) {
    case 0x10: case 0x11: case 0x12: case 0x1A: case 0xC1: values = {f[3]}; break;
    case 0xC3: values = {0x06}; break;       // version 3
    case 0x15: values = {f[3]}; break;       // the asked button, released
    case 0x16: values = {0x02}; break;
    case 0x17: values = {0xC8}; break;
    case 0xE2: values = {48, 4, 10, 24, 60, 0}; break;
    default: return;
  }
  std::vector<uint8_t> mainVersion = {0x02};  // main version 1
  {
    std::lock_guard<std::mutex> g(lock_);
    // A clock set is echoed and kept: later queries answer it.
    if (cmd == 0xE2 && f[0] == 0xA5 && f.size() >= 10) auxReplies_[cmd] = values = {f.begin() + 3, f.begin() + 9};
    auto it = auxReplies_.find(cmd);
    if (it != auxReplies_.end() && f[0] == 0xA1) values = it->second;
    auto mv = auxReplies_.find(0xC2);
    if (mv != auxReplies_.end()) mainVersion = mv->second;
  }
  // The version query is answered with the main version first, then the sub version.
  if (cmd == 0xC3) writeM0Reply(0xC2, mainVersion);
  writeM0Reply(cmd, values);
}

void Simulator::writeM0Reply(uint8_t cmd, const std::vector<uint8_t>& values) {
  std::vector<uint8_t> r = {0x55, static_cast<uint8_t>(values.size() + 2), cmd};
  r.reserve(values.size() + 4);
  r.insert(r.end(), values.begin(), values.end());
  r.push_back(0);
  uint8_t chk = Xor(r);
  r.back() = chk == 0x01 ? 0x00 : chk;
  write(r);
}

void Simulator::setAuxReply(uint8_t cmd, std::vector<uint8_t> values) {
  std::lock_guard<std::mutex> g(lock_);
  auxReplies_[cmd] = std::move(values);
}

uint8_t Simulator::memoryByte(uint16_t offset) const {
  std::lock_guard<std::mutex> g(lock_);
  return memory_[offset];
}

std::vector<uint8_t> Simulator::extNvm() const {
  std::lock_guard<std::mutex> g(lock_);
  return extNvm_;
}

std::vector<uint8_t> Simulator::moduleNvm() const {
  std::lock_guard<std::mutex> g(lock_);
  return moduleNvm_;
}

void Simulator::setModuleNvm(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> g(lock_);
  if (bytes.size() > 65536) bytes.resize(65536);
  moduleNvm_ = std::move(bytes);
}

void Simulator::setNvmFault(uint32_t offset, int count, int kind) {
  std::lock_guard<std::mutex> g(lock_);
  nvmFaults_[offset] = {count, kind};
}

FirmwareTransfer Simulator::firmware(uint8_t node) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = firmware_.find(node);
  return it == firmware_.end() ? FirmwareTransfer{} : it->second;
}

int Simulator::takeFault(uint32_t offset) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = nvmFaults_.find(offset);
  if (it == nvmFaults_.end() || it->second.first <= 0) return 0;
  --it->second.first;
  return it->second.second;
}

// Memory, external NVM and the NVM backup exchange. Requests that a fault silences get no response.
bool Simulator::handleMemory(const std::vector<uint8_t>& f) {
  const uint8_t func = f[3];
  if (func != 0x21 && func != 0x22 && func != 0x29 && func != 0x2A && func != 0x2B && func != 0x2C && func != 0x2E)
    return false;
  const std::vector<uint8_t> p(f.begin() + 4, f.end() - 1);
  auto at = [&p](size_t i) -> uint8_t { return i < p.size() ? p[i] : 0; };
  const uint32_t off24 = (uint32_t{at(0)} << 16) | (uint32_t{at(1)} << 8) | at(2);
  std::vector<uint8_t> r;
  switch (func) {
    case 0x21: {
      std::lock_guard<std::mutex> g(lock_);
      r = {memory_[(at(0) << 8) | at(1)]};
      break;
    }
    case 0x22: {
      std::lock_guard<std::mutex> g(lock_);
      memory_[(at(0) << 8) | at(1)] = at(2);
      r = {0x01};
      break;
    }
    case 0x29: r = {0xBF, 0x25, 0x8E}; break;
    case 0x2C: {
      std::lock_guard<std::mutex> g(lock_);
      r = {off24 < extNvm_.size() ? extNvm_[off24] : uint8_t{0xFF}};
      break;
    }
    case 0x2A: {
      if (takeFault(off24) == kFaultSilent) return true;
      const size_t len = std::min<size_t>((at(3) << 8) | at(4), 128);
      std::lock_guard<std::mutex> g(lock_);
      for (size_t i = 0; i < len; ++i) r.push_back(off24 + i < extNvm_.size() ? extNvm_[off24 + i] : 0xFF);
      break;
    }
    case 0x2B: {
      if (takeFault(off24) == kFaultSilent) return true;
      const size_t len = std::min<size_t>((at(3) << 8) | at(4), p.size() > 5 ? p.size() - 5 : 0);
      std::lock_guard<std::mutex> g(lock_);
      for (size_t i = 0; i < len && off24 + i < extNvm_.size(); ++i) extNvm_[off24 + i] = p[5 + i];
      r = {0x01};
      break;
    }
    case 0x2E: {
      const uint8_t op = at(0), len = at(1);
      int fault = 0;
      const uint32_t off = (uint32_t{at(2)} << 8) | at(3);
      if (op == 1 || op == 2) {
        fault = takeFault(off);
        if (fault == kFaultSilent) return true;
        if (fault == kFaultError) {
          r = {0x01, 0x00, at(2), at(3)};
          break;
        }
      }
      std::lock_guard<std::mutex> g(lock_);
      const uint32_t size = static_cast<uint32_t>(moduleNvm_.size());
      nvmStep_ = op;
      if (op == 0) {
        r = {0x00, 0x00, Hi(static_cast<uint16_t>(size - 1)), Lo(static_cast<uint16_t>(size - 1))};
      } else if (op == 1 || op == 2) {
        uint32_t n = off < size ? std::min<uint32_t>(len, size - off) : 0;
        const uint8_t status = off + n >= size ? 0xFF : 0x00;
        // A "long" read answers a full block whatever was asked, padded past the end.
        if (op == 1 && fault == kFaultLong) n = 128;
        r = {status, static_cast<uint8_t>(n), at(2), at(3)};
        for (uint32_t i = 0; i < n; ++i) {
          if (op == 1)
            r.push_back(off + i < size ? moduleNvm_[off + i] : 0xFF);
          else if (4 + i < p.size())
            moduleNvm_[off + i] = p[4 + i];
        }
      } else {
        r = {0x00, 0x00, 0x00, 0x00};
      }
      break;
    }
  }
  write(Frame(0x01, func, r));
  return true;
}

namespace {
uint16_t Ccitt(const std::vector<uint8_t>& b, size_t n) {
  uint16_t crc = 0x1D0F;
  for (size_t k = 0; k < n; ++k)
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = (b[k] >> bit) & 1, top = crc & 0x8000;
      crc = static_cast<uint16_t>(crc << 1);
      if (in != top) crc ^= 0x1021;
    }
  return crc;
}
}  // namespace

// Meta data, then after the host's Request Get one fragment Get after another until the last
// report, then the status "done". Called under lock_.
std::vector<uint8_t> Simulator::firmwareNode(Node& n, const std::vector<uint8_t>& cmd, std::vector<uint8_t>* follow) {
  if (cmd.size() < 2) return {};
  FirmwareTransfer& t = firmware_[n.id];
  switch (cmd[1]) {
    case 0x01:
      t = FirmwareTransfer{};
      return {0x7A, 0x02, Hi(n.manufacturer), Lo(n.manufacturer), Hi(n.firmwareId), Lo(n.firmwareId),
              Hi(n.firmwareChecksum), Lo(n.firmwareChecksum)};
    case 0x03:
      if (cmd.size() < 8) return {};
      t.requested = true;
      t.announcedChecksum = static_cast<uint16_t>((cmd[6] << 8) | cmd[7]);
      *follow = {0x7A, 0x05, 0x01, 0x00, 0x01};
      return {0x7A, 0x04, 0xFF};
    case 0x06: {
      if (cmd.size() < 6 || !t.requested || t.finished) return {};
      const unsigned number = ((cmd[2] & 0x7F) << 8) | cmd[3];
      const bool last = cmd[2] & 0x80;
      const uint16_t crc = static_cast<uint16_t>((cmd[cmd.size() - 2] << 8) | cmd.back());
      if (Ccitt(cmd, cmd.size() - 2) != crc) t.badCrc = true;
      if (number == static_cast<unsigned>(t.fragments) + 1) {
        t.image.insert(t.image.end(), cmd.begin() + 4, cmd.end() - 2);
        ++t.fragments;
      }
      if (last) {
        t.finished = true;
        return {0x7A, 0x07, 0xFF, 0x00, 0x00};
      }
      const unsigned next = t.fragments + 1;
      return {0x7A, 0x05, 0x01, static_cast<uint8_t>(next >> 8), static_cast<uint8_t>(next)};
    }
    default:
      return {};
  }
}

bool Simulator::command(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  if (!(in >> word) || word[0] == '#') return true;
  try {
    if (word == "node") {
      Node n;
      int id;
      std::string kind, type;
      in >> id >> kind >> type;
      n.id = static_cast<uint8_t>(id);
      n.listening = kind != "sleeping";
      if (type == "sensor") {
        n.generic = 0x20;
        n.specific = 0x01;
        n.classes = {0x20, 0x30, 0x80, 0x84};
      }
      // Optionally the Manufacturer Specific report's maker, product type and product id (hex).
      unsigned maker, productType, productId;
      if (in >> std::hex >> maker >> productType >> productId) {
        n.manufacturer = static_cast<uint16_t>(maker);
        n.productType = static_cast<uint16_t>(productType);
        n.productId = static_cast<uint16_t>(productId);
      }
      addNode(n);
    } else if (word == "reply") {
      unsigned node, cc, cmd;
      in >> node >> std::hex >> cc >> cmd;
      setReply(static_cast<uint8_t>(node), static_cast<uint8_t>(cc), static_cast<uint8_t>(cmd), Hex(in));
    } else if (word == "nak" || word == "can" || word == "drop-callbacks") {
      int n = 1;
      in >> n;
      (word == "nak" ? nak_ : word == "can" ? can_ : dropCallbacks_) += n;
    } else if (word == "silent" || word == "aux") {
      std::string v;
      in >> v;
      (word == "silent" ? silent_ : aux_) = v == "on";
    } else if (word == "split") {
      size_t bytes = 0;
      int ms = 0;
      in >> bytes >> ms;
      splitFrames(bytes, std::chrono::milliseconds(ms));
    } else if (word == "garbage") {
      inject(Hex(in));
    } else if (word == "report") {
      unsigned node;
      in >> node;
      sendAppCommand(static_cast<uint8_t>(node), Hex(in));
    } else if (word == "failed") {
      unsigned node;
      in >> node;
      std::lock_guard<std::mutex> g(lock_);
      failed_.insert(static_cast<uint8_t>(node));
    } else if (word == "pending") {  // pending <id> [listening|sleeping] [switch|sensor]
      unsigned id = 0;
      std::string kind, type;
      in >> id >> kind >> type;
      if (id == 0 || id > 232) return false;
      Node n;
      n.id = static_cast<uint8_t>(id);
      n.listening = kind != "sleeping";
      if (type == "sensor") {
        n.generic = 0x20;
        n.classes = {0x20, 0x30, 0x80, 0x84};
      }
      setPending(n);
    } else if (word == "leaving") {
      unsigned id = 0;
      in >> id;
      if (id > 232) return false;
      setLeaving(static_cast<uint8_t>(id));
    } else if (word == "add-fail") {
      failNextAdd();
    } else if (word == "learn") {  // learn done <node> | learn fail | learn none
      std::string how;
      unsigned node = 0;
      in >> how >> node;
      if (how == "done") setLearnResult(6, static_cast<uint8_t>(node));
      else if (how == "fail") setLearnResult(7);
      else if (how == "none") setLearnResult(0);
      else return false;
    } else if (word == "netupdate") {
      unsigned status = 0;
      in >> status;
      setNetworkUpdateStatus(static_cast<uint8_t>(status));
    } else if (word == "route") {  // route ok | route fail: how return route requests end
      std::string how;
      in >> how;
      if (how != "ok" && how != "fail") return false;
      routeStatus_ = how == "ok" ? 0x00 : 0x01;
    } else if (word == "m0") {  // m0 <cmd hex> <value bytes hex...>: the auxiliary controller's reply
      unsigned cmd = 0;
      in >> std::hex >> cmd;
      setAuxReply(static_cast<uint8_t>(cmd), Hex(in));
    } else if (word == "nvm-size") {  // nvm-size <bytes>: a module NVM of that size, patterned
      unsigned size = 0;
      in >> size;
      if (size == 0 || size > 65536) return false;
      std::vector<uint8_t> b(size);
      for (unsigned i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 11 + (i >> 8) + 9);
      setModuleNvm(std::move(b));
    } else if (word == "nvm-fault") {  // nvm-fault <offset> <count> [silent|error|long]
      unsigned offset = 0;
      int count = 1;
      std::string how = "silent";
      in >> offset >> count >> how;
      const int kind = how == "silent" ? kFaultSilent : how == "error" ? kFaultError : how == "long" ? kFaultLong : 0;
      if (!kind) return false;
      setNvmFault(offset, count, kind);
    } else if (word == "memory") {  // memory <offset> <byte>
      unsigned offset = 0, value = 0;
      in >> offset >> value;
      if (offset > 65535 || value > 255) return false;
      std::lock_guard<std::mutex> g(lock_);
      memory_[offset] = static_cast<uint8_t>(value);
    } else if (word == "wakeup") {
      unsigned node;
      in >> node;
      sendAppCommand(static_cast<uint8_t>(node), {0x84, 0x07});
    } else {
      return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool Simulator::isFailed(uint8_t node) {
  std::lock_guard<std::mutex> g(lock_);
  return failed_.count(node) > 0;
}

}  // namespace zwsim
