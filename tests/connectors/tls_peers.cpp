// Peers and ground for the connectors' program tests.
#include "tls_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dravon/fileio.h"

namespace connectors_test {

void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = dravon::test::run(argv, std::chrono::seconds(60));
  if (r.exit_code != 0) throw std::runtime_error("openssl " + args[0] + " failed");
}

void TestPki::makeCa(const std::string& name) {
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key(name), "-out", pem(name), "-days", "2",
           "-subj", "/CN=" + name});
}

void TestPki::issue(const std::string& name, const std::string& ca, const std::string& cn, const std::string& san,
                    const std::string& key_of, bool rsa) {
  const std::string csr = dir_ + "/" + name + ".csr", ext = dir_ + "/" + name + ".ext";
  if (key_of.empty() && rsa)
    openssl({"genrsa", "-traditional", "-out", key(name), "2048"});
  else if (key_of.empty())
    openssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key(name)});
  else
    dravon::write_file_atomic(key(name), dravon::read_file(key(key_of)).value_or(""), 0600);
  openssl({"req", "-new", "-key", key(name), "-out", csr, "-subj", "/CN=" + cn});
  std::vector<std::string> sign{"x509", "-req", "-in", csr, "-CA", pem(ca), "-CAkey", key(ca), "-CAcreateserial",
                                "-out", pem(name), "-days", "2"};
  if (!san.empty()) {
    std::ofstream(ext) << "subjectAltName=" << san << "\n";
    sign.insert(sign.end(), {"-extfile", ext});
  }
  openssl(sign);
}

int freePort() {
  SilentListener l;
  return l.port();
}

namespace {

// Whether something listens on 127.0.0.1:`port` (read from the kernel's table, without connecting).
bool listening(int port) {
  std::ifstream in("/proc/net/tcp");
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    f >> slot >> local >> remote >> state;
    if (local == wanted && state == "0A") return true;
  }
  return false;
}

}  // namespace

SServer::SServer(const std::vector<std::string>& options, const std::string& out_file)
    : port_(freePort()), out_file_(out_file) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  stdin_.reset(pipefd[1]);
  // The server reads its standard input: held open by this object, so it never sees its end.
  dravon::UniqueFd read_end(pipefd[0]);
  std::vector<std::string> argv{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_), "-naccept", "1",
                                "-quiet"};
  argv.insert(argv.end(), options.begin(), options.end());
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(read_end.get(), STDIN_FILENO);
  process_ = dravon::test::Process::start(argv, {}, out_file_);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  if (!dravon::test::eventually([&] { return listening(port_) || !process_.running(); }))
    throw std::runtime_error("s_server did not listen");
}

SServer::~SServer() {
  stdin_.reset();
  process_.stop();
}

std::string SServer::received() {
  process_.wait(std::chrono::seconds(10));
  return dravon::read_file(out_file_).value_or("");
}

SilentListener::SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_.get(), 8) != 0 ||
      ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("listener");
  port_ = ntohs(a.sin_port);
}

int SilentListener::connections() {
  int n = 0;
  for (int c; (c = ::accept(fd_.get(), nullptr, nullptr)) >= 0; ++n) ::close(c);
  return n;
}

std::vector<LogLine> readLog() {
  std::vector<LogLine> out;
  std::istringstream in(dravon::test::run({LOGCAT_BIN, "-n", "2048"}).out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string time, level, tag, where;
    f >> time >> level >> tag >> where;
    const size_t colon = where.rfind(':');
    std::string msg;
    std::getline(f, msg);
    const std::string levels = "VDIWE";
    const size_t l = levels.find(level.empty() ? '?' : level[0]);
    out.push_back({l == std::string::npos ? -1 : static_cast<int>(l) + 2, tag, where.substr(0, colon),
                   (msg.empty() ? msg : msg.substr(1)) + "\n"});
  }
  return out;
}

std::vector<std::string> messages(const std::vector<LogLine>& lines, const std::string& tag) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.tag == tag) out.push_back(std::to_string(l.level) + " " + l.msg);
  return out;
}

}  // namespace connectors_test
