// The Z-Wave peer and its socat bridge, started for a test.
#include "zwave_peer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dravon/fileio.h"
#include "dravon/unique_fd.h"

namespace dravon::test {
namespace {

// A loopback TCP port that was free a moment ago.
int free_port() {
  UniqueFd s(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s.get() < 0 || ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return -1;
  return ntohs(a.sin_port);
}

}  // namespace

std::string zwave_peer_network() { return ZWAVE_PEER_NETWORK; }

bool ZWavePeerLink::start(const std::string& link, const std::string& output, const std::string& network,
                          const std::string& hostTraffic) {
  const int port = free_port();
  if (port < 0) return false;
  std::vector<std::string> args = {ZWAVE_PEER_NODE, std::string(ZWAVE_PEER_TOOLS) + "/zwave-peer.cjs", "--port",
                                   std::to_string(port)};
  if (!network.empty()) args.insert(args.end(), {"--config", network});
  peer_ = Process::start(args, {"NODE_PATH=" ZWAVE_PEER_MODULES}, output);
  auto ready = [&] { return read_file(output).value_or("").find("ready") != std::string::npos; };
  eventually([&] { return ready() || !peer_.running(); }, std::chrono::seconds(60));  // an early exit ends the wait
  if (!ready()) return false;
  // socat connects to the peer before it makes the link, so the link stands for a working bridge;
  // a bridge that ended without one is started again. nodelay: no Nagle delay on each frame.
  std::vector<std::string> bridge = {"socat", "TCP:127.0.0.1:" + std::to_string(port) + ",nodelay",
                                     "PTY,link=" + link + ",raw,echo=0"};
  if (!hostTraffic.empty()) bridge.insert(bridge.begin() + 1, {"-R", hostTraffic});
  return eventually(
      [&] {
        if (::access(link.c_str(), F_OK) == 0) return true;
        if (!bridge_.running()) bridge_ = Process::start(bridge);
        return false;
      },
      std::chrono::seconds(20));
}

}  // namespace dravon::test
