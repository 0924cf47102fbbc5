// The test web server and its curl client.
#include "web_server.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "dravon/fileio.h"
#include "dravon/unique_fd.h"
#include <gtest/gtest.h>

namespace dravon::test {
namespace {

std::string replace_all(std::string text, const std::string& what, const std::string& with) {
  for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += with.size())
    text.replace(pos, what.size(), with);
  return text;
}

// The User/Group lines: the server's children leave root for the web server's usual user.
std::string user_lines() {
  auto user = web_children_user();
  return user ? "User " + user->name + "\nGroup " + user->group : "";
}

}  // namespace

std::optional<WebUser> web_children_user() {
  if (::geteuid() != 0) return std::nullopt;
  for (const char* n : {"www-data", "nobody"}) {
    if (passwd* pw = ::getpwnam(n)) {
      group* gr = ::getgrgid(pw->pw_gid);
      return WebUser{n, gr ? gr->gr_name : "nogroup", pw->pw_uid, pw->pw_gid};
    }
  }
  throw std::runtime_error("no unprivileged user for the web server's children");
}

UniqueFd connect_loopback(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd.reset();
  return fd;
}

int free_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no free port");
  return ntohs(a.sin_port);
}

WebServer::WebServer(const std::string& root, const std::vector<std::string>& extra_env) {
  // What the children touch: the upload folder (as /tmp is), the board seam's record, the log
  // device, the bus socket.
  for (const char* dir : {"/tmp", "/var/log"}) {
    make_dirs(root + dir);
    ::chmod((root + dir).c_str(), 01777);
  }
  ::chmod((root + "/dev/logmsg").c_str(), 0666);
  run_dir_ = root + "/apache";
  std::string doc_root = root + "/www";
  make_dirs(run_dir_);
  make_dirs(doc_root);
  write_file_atomic(doc_root + "/static.html", "<html><body>static</body></html>\n");

  auto tmpl = read_file(DRAVON_HTTPD_TEMPLATE);
  if (!tmpl) throw std::runtime_error("no server configuration template");
  start(*tmpl, doc_root, extra_env);
}

WebServer::WebServer(const std::string& root, const Config& conf) {
  run_dir_ = root + "/apache";
  make_dirs(run_dir_);
  make_dirs(root + "/www");
  start(conf.text, root + "/www", {});
}

void WebServer::start(const std::string& tmpl, const std::string& doc_root, std::vector<std::string> env) {
  port_ = free_port();
  std::string conf = replace_all(tmpl, "{{LISTEN}}", "127.0.0.1:" + std::to_string(port_));
  conf = replace_all(conf, "{{RUN_DIR}}", run_dir_);
  conf = replace_all(conf, "{{DOC_ROOT}}", doc_root);
  conf = replace_all(conf, "{{USER}}", user_lines());
  conf = replace_all(conf, "{{HOSTS}}", "");  // 127.0.0.1 and localhost only
  write_file_atomic(run_dir_ + "/httpd.conf", conf);

#ifdef DRAVON_ASAN_RUNTIME
  env.push_back("LD_PRELOAD=" DRAVON_ASAN_RUNTIME);
  env.push_back("ASAN_OPTIONS=detect_leaks=0");  // the server does not free its pools at exit
#endif
  // A session of its own: the server signals its whole process group when it stops.
  httpd_ = Process::start({"setsid", "apache2", "-f", run_dir_ + "/httpd.conf", "-DFOREGROUND"}, env);
  if (!eventually([&] { return static_cast<bool>(connect_loopback(port_)); }, std::chrono::seconds(10))) {
    std::string log = read_file(run_dir_ + "/error.log").value_or("");
    throw std::runtime_error("the web server did not start: " + log);
  }
}

WebServer::~WebServer() {
  httpd_.stop(std::chrono::seconds(5));
  // A child that died on a signal ("exit signal Segmentation fault") or a sanitizer's report in a
  // child (written to its standard error, the server's log) is a fault of the module.
  std::string log = read_file(run_dir_ + "/error.log").value_or("");
  for (const char* fault : {"exit signal", "ERROR: AddressSanitizer", "runtime error:"})
    if (log.find(fault) != std::string::npos) ADD_FAILURE() << "a server child failed:\n" << log;
}

int WebServer::children() {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ...": the parent follows the last ')'.
    const std::string stat = read_file(entry.path() / "stat").value_or("");
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && std::atoi(stat.c_str() + close + 4) == httpd_.pid()) ++count;
  }
  return count;
}

std::string WebServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

HttpReply curl(const std::vector<std::string>& args) {
  char body_path[] = "/tmp/dravon-curl-XXXXXX";
  int fd = ::mkstemp(body_path);
  if (fd >= 0) ::close(fd);
  std::vector<std::string> argv = {"curl", "-s", "--max-time", "30", "-o", body_path, "-w", "%{http_code}"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult rr = run(argv, std::chrono::seconds(40));
  HttpReply reply;
  reply.status = std::atoi(rr.out.c_str());
  reply.body = read_file(body_path).value_or("");
  ::unlink(body_path);
  return reply;
}


std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

}  // namespace dravon::test
