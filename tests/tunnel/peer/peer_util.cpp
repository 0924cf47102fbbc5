// Option parsing and printing shared by velmor-peer's modes.
#include "peer_util.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <jansson.h>

#include "instance_param.h"
#include "kit_util.h"
#include "write_log.h"

#include "../hex.h"

std::unique_ptr<velmor::InetAddress> parse_ip_port(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return nullptr;
  const std::string ip = text.substr(0, colon), port = text.substr(colon + 1);
  struct in_addr a;
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1 || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos)
    return nullptr;
  const long n = std::strtol(port.c_str(), nullptr, 10);
  if (n < 1 || n > 65535) return nullptr;
  return velmor::alloc_InetAddressByIPPort(ip.c_str(), static_cast<uint16_t>(n));
}

bool parse_hex(const std::string& text, std::vector<uint8_t>* bytes) {
  if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  *bytes = unhex(text);
  return true;
}

bool parse_port(const std::string& text, uint16_t* port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const long n = std::strtol(text.c_str(), nullptr, 10);
  if (n < 1 || n > 65535) return false;
  *port = static_cast<uint16_t>(n);
  return true;
}

bool set_log_level(const std::string& text) {
  if (text.size() != 1 || text[0] < '0' || text[0] > '6') return false;
  velmor::s_nP2PLogLevel = text[0] - '0';
  return true;
}

bool parse_port_pair(const std::string& text, uint16_t* left, uint16_t* right) {
  const auto colon = text.find(':');
  return colon != std::string::npos && parse_port(text.substr(0, colon), left) &&
         parse_port(text.substr(colon + 1), right);
}

bool read_role_config(const std::string& path, bool host) {
  json_t* root = json_loads(velmor::readFile(path).c_str(), 0, nullptr);
  if (!root) return false;
  if (host)
    velmor::Host_parseJSONObject(root);
  else
    velmor::Client_parseJSONObject(root);
  json_decref(root);
  return true;
}

namespace {
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void wait_stop_signal(bool (*done)()) {
  sigset_t set = stop_signals();
  const struct timespec tick = {0, 50 * 1000 * 1000};
  while (!(done && done())) {
    if (sigtimedwait(&set, nullptr, &tick) > 0) return;
  }
}

namespace {
// The shared option `opt` when `shared` names it: none when it is not one, "" when taken, else the error text.
std::optional<std::string> take_shared(const std::string& opt, const std::string& value, unsigned shared,
                                       SharedOptions* o) {
  if (opt == "--sid" && (shared & kOptSid)) {
    o->sid = value;
  } else if (opt == "--control" && (shared & kOptControl)) {
    if (!(o->control = parse_ip_port(value))) return "bad --control";
  } else if (opt == "--relay" && (shared & kOptRelay)) {
    if (!(o->relay = parse_ip_port(value))) return "bad --relay";
  } else if (opt == "--timeout" && (shared & kOptTimeout)) {
    o->timeout = std::strtol(value.c_str(), nullptr, 10);
  } else if (opt == "--allow" && (shared & kOptAllow)) {
    uint16_t port;
    if (!parse_port(value, &port)) return "bad --allow";
    o->allowed.push_back(port);
  } else if (opt == "--local-ip" && (shared & kOptLocalIP)) {
    if (!parse_ip_port(value + ":1")) return "bad --local-ip";
    if (!o->locals) o->locals.emplace();
    o->locals->push_back(value);
  } else if (opt == "--config" && (shared & kOptConfig)) {
    o->config = value;
  } else if (opt == "--log-level" && (shared & kOptLogLevel)) {
    if (!set_log_level(value)) return "bad --log-level";
  } else {
    return std::nullopt;
  }
  return std::string();
}
}  // namespace

std::string parse_options(int argc, char** argv, unsigned shared, SharedOptions* options, const OwnOptions& own) {
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) return "missing value or unknown option " + opt;
    const std::string value = argv[++i];
    auto error = own ? own(opt, value) : std::nullopt;
    if (!error) error = take_shared(opt, value, shared, options);
    if (!error) return "unknown option " + opt;
    if (!error->empty()) return *error;
  }
  return std::string();
}

void start_printing() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGPIPE, SIG_IGN);
}
