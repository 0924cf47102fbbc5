// Ground of the camera agent's integration tests.
#include "tavlo_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dravon/fileio.h"

namespace tavlo_test {

using dravon::test::eventually;

PortalStub::PortalStub(const std::string& folder, const std::string& bootstrap, const std::string& check,
                       const std::string& bind, const std::vector<std::string>& prefix)
    : log_(folder + "/portal.log") {
  const std::string portFile = folder + "/portal.port";
  ::unlink(portFile.c_str());
  std::vector<std::string> argv = prefix;
  for (const std::string& a : {std::string("/usr/bin/python3"), std::string(PORTAL_STUB), std::string("--bind"), bind,
                               std::string("--port-file"), portFile, std::string("--log"), log_,
                               std::string("--bootstrap"), bootstrap, std::string("--check"), check})
    argv.push_back(a);
  server_ = dravon::test::Process::start(argv);
  if (!eventually([&] { return dravon::read_file(portFile).has_value(); }, std::chrono::seconds(20)))
    throw std::runtime_error("the portal stub did not start");
  port_ = std::atoi(dravon::read_file(portFile)->c_str());
}

std::vector<std::string> PortalStub::requests() const { return readLines(log_); }

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string readText(const std::string& path) { return dravon::read_file(path).value_or(""); }

void writeFile(const std::string& path, const std::string& text, int mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

void fakeTool(const std::string& folder, const std::string& name, const std::string& record, const std::string& body) {
  writeFile(folder + "/" + name,
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + record + "'\n" + body + "\n", 0755);
}

std::string bootstrapProgram(const std::string& folder, const std::string& version) {
  return "#!/bin/sh\n"
         "echo \"bootstrap " + version + " $*\"\n"
         "echo \"$*\" >> '" + folder + "/bootstrap.args'\n"
         "for f in /proc/$$/fd/*; do readlink \"$f\"; done > '" + folder + "/bootstrap.fds'\n"
         "if [ -e '" + folder + "/hold' ]; then\n"
         "  trap 'echo killed >> \"" + folder + "/bootstrap.killed\"; exit 0' TERM\n"
         "  echo holding\n"
         "  sleep 30 & wait $!\n"
         "fi\n";
}

std::string ifconfigOutput(const std::string& mac) {
  return "lo        Link encap:Local Loopback  \n"
         "          inet addr:127.0.0.1  Mask:255.0.0.0\n"
         "\n"
         "eth2.2    Link encap:Ethernet  HWaddr " + mac + "  \n"
         "          inet addr:192.168.1.20  Bcast:192.168.1.255  Mask:255.255.255.0\n";
}

PathPrefix::PathPrefix(const std::string& folder) {
  const char* path = std::getenv("PATH");
  previous_ = path ? path : "/usr/bin:/bin";
  ::setenv("PATH", (folder + ":" + previous_).c_str(), 1);
}

PathPrefix::~PathPrefix() { ::setenv("PATH", previous_.c_str(), 1); }

StdoutCapture::StdoutCapture(const std::string& path, int fd) : path_(path), fd_(fd) {
  std::ofstream(path_, std::ios::trunc).flush();
  start();
}

StdoutCapture::~StdoutCapture() { stop(); }

void StdoutCapture::start() {
  if (saved_ >= 0) return;
  std::fflush(stdout);
  saved_ = ::dup(fd_);
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND);
  ::dup2(fd, fd_);
  ::close(fd);
}

void StdoutCapture::stop() {
  if (saved_ < 0) return;
  std::fflush(stdout);
  ::dup2(saved_, fd_);
  ::close(saved_);
  saved_ = -1;
}

}  // namespace tavlo_test
