// A real Apache 2.4 with mod_dravon for the web tests: the generated configuration (prefork, a
// free port on 127.0.0.1, pid, logs and locks under the test's root), started and stopped by its
// own pid; and a curl client for it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dravon/unique_fd.h"
#include "process.h"

namespace dravon::test {

// Debian's Apache is not built with ThreadSanitizer, so it cannot load a module that is.
#ifdef __SANITIZE_THREAD__
constexpr bool kApacheLoadsOurModule = false;
#else
constexpr bool kApacheLoadsOurModule = true;
#endif

// The user that the server's children run as when the test runs as root (www-data, else nobody);
// nothing when the test runs as another user, whose own the children then are.
struct WebUser {
  std::string name;
  std::string group;
  uid_t uid;
  gid_t gid;
};
std::optional<WebUser> web_children_user();

class WebServer {
 public:
  // Prepares `root` for the server's children (which run as the configured user when the test runs
  // as root) and starts the server; `extra_env` adds settings ("DRAVON_WEB_UPLOAD_MAX=...").
  explicit WebServer(const std::string& root, const std::vector<std::string>& extra_env = {});
  // A server of the caller's own configuration: `conf` with the same fields ({{LISTEN}},
  // {{RUN_DIR}}, {{DOC_ROOT}}, {{USER}}, {{HOSTS}}) and the modules it loads, started and stopped
  // as above.
  struct Config {
    std::string text;
  };
  WebServer(const std::string& root, const Config& conf);
  ~WebServer();

  int port() const { return port_; }
  // How many children the server runs now.
  int children();
  std::string url(const std::string& path) const;
  const std::string& run_dir() const { return run_dir_; }

 private:
  void start(const std::string& tmpl, const std::string& doc_root, std::vector<std::string> env);
  Process httpd_;
  int port_ = 0;
  std::string run_dir_;
};

struct HttpReply {
  int status = 0;
  std::string body;
};
// Runs curl with `args` (the URL among them) and returns the status and body.
HttpReply curl(const std::vector<std::string>& args);

// Every byte but letters, digits and "-._~" as %XX. Values sent to "network.cgi" are decoded twice,
// so a client encodes a value with shell or URL syntax twice.
std::string url_encode(std::string_view text);

// A free TCP port on 127.0.0.1.
int free_port();

// A socket connected to 127.0.0.1:`port`, or none when the connection failed.
UniqueFd connect_loopback(int port);

}  // namespace dravon::test
