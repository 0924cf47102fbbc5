// Tests' handle on the kit's loopback servers and test peer as processes: velmor-cloud-stub on
// 127.0.0.1 with its message log, and velmor-peer with its printed lines. Both stop when the object
// goes away.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "process.h"
#include "temp_dir.h"

namespace velmor::test {

inline std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A process whose standard output goes to a file, read back as lines.
class PrintingProcess {
 public:
  PrintingProcess(const std::vector<std::string>& argv, const std::string& out) : out_(out) {
    process_ = dravon::test::Process::start(argv, {}, out);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    std::istringstream in(read_text(out_));
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }
  // The first printed line that begins with `prefix`, waiting up to `timeout`; "" when none came.
  std::string wait_line(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::string found;
    dravon::test::eventually([&] {
      for (const auto& l : lines())
        if (l.compare(0, prefix.size(), prefix) == 0) {
          found = l;
          return true;
        }
      return false;
    }, timeout);
    return found;
  }
  dravon::test::Process& process() { return process_; }

 private:
  std::string out_;
  dravon::test::Process process_;
};

// velmor-cloud-stub on 127.0.0.1 with any extra options; its port once it listens.
class CloudStub {
 public:
  explicit CloudStub(const dravon::test::TempDir& dir, const std::vector<std::string>& options = {})
      : log_(dir / "stub.log"),
        process_(args(options, log_), dir / "stub.out") {
    std::string line = process_.wait_line("listening ");
    if (line.empty()) throw std::runtime_error("velmor-cloud-stub did not start");
    port_ = static_cast<uint16_t>(std::stoi(line.substr(10)));
  }
  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The rendezvous HTTPS server's port (started with --rendezvous); 0 when it did not start.
  uint16_t rendezvous_port() const {
    const std::string line = process_.wait_line("rendezvous listening ");
    return line.empty() ? 0 : static_cast<uint16_t>(std::stoi(line.substr(21)));
  }
  std::string log() const { return read_text(log_); }

 private:
  static std::vector<std::string> args(const std::vector<std::string>& options, const std::string& log) {
    std::vector<std::string> a = {"python3", VELMOR_CLOUD_STUB, "--log", log};
    a.insert(a.end(), options.begin(), options.end());
    return a;
  }
  std::string log_;
  PrintingProcess process_;
  uint16_t port_ = 0;
};

}  // namespace velmor::test
