// The camera stand-in of the tests (onvif_camera_stub.py) as a child process: started with its
// options, ready once it listens, its request log read back.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gateway_env.h"
#include "process.h"
#include "temp_dir.h"

namespace dravon::test {

class CameraStub {
 public:
  // `port`: the first camera's HTTP port on 127.0.0.1; `args`: further options of the stub.
  CameraStub(const std::string& folder, int port, const std::vector<std::string>& args = {})
      : log_(folder + "/stub-" + std::to_string(port) + ".log"), out_(folder + "/stub-" + std::to_string(port) + ".out") {
    // Debian's python, as the other stand-ins: a wrapper found first on PATH (a version manager's shim)
    // can take seconds to start on a loaded machine.
    std::vector<std::string> argv = {"/usr/bin/python3", source_dir() + "/tests/support/onvif_camera_stub.py",
                                     "--port", std::to_string(port), "--log", log_};
    argv.insert(argv.end(), args.begin(), args.end());
    proc_ = Process::start(argv, {}, out_);
    ready_ = eventually([&] { return Read(out_).find("ready") != std::string::npos; }, std::chrono::seconds(20));
  }
  bool ready() const { return ready_; }
  void stop() { proc_.stop(); }
  // The request log: one JSON line per request.
  std::string requests() const { return Read(log_); }

 private:
  static std::string Read(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string log_, out_;
  Process proc_;
  bool ready_ = false;
};

}  // namespace dravon::test
