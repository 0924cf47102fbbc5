// Ground of the camera agent's integration tests: the loopback portal stub, fake tools on PATH that
// record their arguments, a fake bootstrap program, and standard output captured into a file.
#pragma once

#include <string>
#include <vector>

#include "process.h"

namespace tavlo_test {

// The portal stub (portal_stub.py) on 127.0.0.1 or on `bind`, optionally started through a prefix
// such as {"ip", "netns", "exec", NAME}. Every request line goes to log(); the served bootstrap is
// the file `bootstrap` (may be written or replaced at any time).
class PortalStub {
 public:
  PortalStub(const std::string& folder, const std::string& bootstrap, const std::string& check = "digest",
             const std::string& bind = "127.0.0.1", const std::vector<std::string>& prefix = {});
  int port() const { return port_; }
  // The request lines so far ("GET /CheckBootstrap.php?MAC=...").
  std::vector<std::string> requests() const;

 private:
  std::string log_;
  dravon::test::Process server_;
  int port_ = 0;
};

// The lines of a file (without line ends); none when it is missing.
std::vector<std::string> readLines(const std::string& path);
std::string readText(const std::string& path);
void writeFile(const std::string& path, const std::string& text, int mode = 0644);

// A shell script at folder/name that appends each of its arguments as a line to `record` and then
// runs `body`.
void fakeTool(const std::string& folder, const std::string& name, const std::string& record,
              const std::string& body = "");

// A bootstrap program for the stub to serve: prints "bootstrap <version> <args>", records its
// arguments in folder/bootstrap.args and its open files in folder/bootstrap.fds; when folder/hold
// exists it prints "holding" and waits until SIGTERM, which it records in folder/bootstrap.killed.
std::string bootstrapProgram(const std::string& folder, const std::string& version);

// "02:11:22:AA:BB:CC" as busybox's ifconfig prints it (with a loopback block before it).
std::string ifconfigOutput(const std::string& mac);

// Prepends `folder` to PATH for this process; the old PATH comes back when it goes away.
class PathPrefix {
 public:
  explicit PathPrefix(const std::string& folder);
  ~PathPrefix();

 private:
  std::string previous_;
};

// Standard output (the agent's log lines and its commands' output), or another descriptor,
// redirected into a file while started; stop() restores it so the test's own messages reach the
// console.
class StdoutCapture {
 public:
  explicit StdoutCapture(const std::string& path, int fd = 1);
  ~StdoutCapture();
  void start();
  void stop();
  std::string text() const { return readText(path_); }

 private:
  std::string path_;
  int fd_;
  int saved_ = -1;
};

}  // namespace tavlo_test
