// Peers and ground for the connectors' program tests: a PKI made with the openssl tool, an
// `openssl s_server` with its standard input held open, a plain listener that only counts
// connections, and the log lines of the run read back through dravon-logcat.
#pragma once

#include <string>
#include <vector>

#include "dravon/unique_fd.h"
#include "process.h"

namespace connectors_test {

// Runs the openssl tool; throws when it fails.
void openssl(const std::vector<std::string>& args);

// Certificates and keys in one folder: NAME.pem and NAME.key.
class TestPki {
 public:
  explicit TestPki(std::string dir) : dir_(std::move(dir)) {}

  // A self-signed CA (on an EC key: quick to make).
  void makeCa(const std::string& name);
  // A certificate for `cn` (and `san`, e.g. "DNS:localhost,IP:127.0.0.1", when given) signed by
  // `ca`, on the key of `key_of` or on a new one: RSA (2048 bits, PKCS#1) with `rsa`, else EC.
  void issue(const std::string& name, const std::string& ca, const std::string& cn, const std::string& san = "",
             const std::string& key_of = "", bool rsa = false);
  std::string pem(const std::string& name) const { return dir_ + "/" + name + ".pem"; }
  std::string key(const std::string& name) const { return dir_ + "/" + name + ".key"; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// A free TCP port on 127.0.0.1 (free when asked).
int freePort();

// `openssl s_server` on 127.0.0.1, accepting one connection; what the client sends is collected.
class SServer {
 public:
  SServer(const std::vector<std::string>& options, const std::string& out_file);
  ~SServer();
  int port() const { return port_; }
  // The bytes received, once the server has ended (it ends after its one connection).
  std::string received();

 private:
  int port_;
  std::string out_file_;
  dravon::UniqueFd stdin_;
  dravon::test::Process process_;
};

// A listening socket that never accepts: connections complete in the kernel and then hear nothing.
class SilentListener {
 public:
  SilentListener();
  int port() const { return port_; }
  // How many connections are waiting to be accepted (takes them).
  int connections();

 private:
  dravon::UniqueFd fd_;
  int port_ = 0;
};

struct LogLine {
  int level;
  std::string tag;
  std::string func;
  std::string msg;  // with its line end
};

// The log records of the current DRAVON_ROOT, oldest first.
std::vector<LogLine> readLog();
// The messages of `lines` with `tag`, each with its level in front: "3 enter main\n".
std::vector<std::string> messages(const std::vector<LogLine>& lines, const std::string& tag);

}  // namespace connectors_test
