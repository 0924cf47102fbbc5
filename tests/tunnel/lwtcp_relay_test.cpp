// Two velmor-peer lwtcp, one listening and one connecting, through the UDP impairment relay under
// several seeds and settings: a 1 MB file each way arrives byte-identical, and whichever side is
// stopped first, the other hears the close ("disconnect") and ends too.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <random>

#include "dravon/unique_fd.h"
#include "peer_run.h"
#include "process.h"
#include "temp_dir.h"
#include "udp_relay.h"

namespace velmor {
namespace {

using dravon::test::eventually;
using dravon::test::Process;
using namespace std::chrono_literals;
using test::exited_zero;
using test::free_udp_port;
using test::slurp;

struct Setting {
  const char* name;
  uint32_t seed;
  test::RelayImpairment impairment;
  bool listener_stops_first;
};

void PrintTo(const Setting& s, std::ostream* os) {
  const test::RelayImpairment& i = s.impairment;
  *os << s.name << " (seed " << s.seed << ", drop " << i.drop_percent << "%, duplicate " << i.duplicate_percent
      << "%, reorder " << i.reorder_percent << "%, delay " << i.delay_ms << "+" << i.jitter_ms << " ms, "
      << (s.listener_stops_first ? "listener" : "connector") << " stops first)";
}

class LwtcpRelay : public testing::TestWithParam<Setting> {};

TEST_P(LwtcpRelay, MegabyteEachWayArrivesIdenticalAndEitherCloseEndsTheOther) {
  const Setting& s = GetParam();
  dravon::test::TempDir dir("lwtcp-relay");
  const std::string file_a = dir / "a.bin", file_b = dir / "b.bin";
  std::mt19937 rng(s.seed);
  for (const std::string& f : {file_a, file_b}) {
    std::string data(1 << 20, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    std::ofstream(f, std::ios::binary) << data;
  }
  const uint16_t port_a = free_udp_port(), port_b = free_udp_port();
  test::UdpRelay relay(port_a, port_b, s.seed, s.impairment);
  auto addr = [](uint16_t port) { return "127.0.0.1:" + std::to_string(port); };
  const std::string out_a = dir / "a.out", out_b = dir / "b.out", got_a = dir / "a.got", got_b = dir / "b.got";
  Process a = Process::start({VELMOR_PEER, "lwtcp", "--role", "listen", "--local", addr(port_a), "--peer",
                              addr(relay.port_for_a()), "--send-file", file_a, "--out", got_a},
                             {}, out_a);
  Process b = Process::start({VELMOR_PEER, "lwtcp", "--role", "connect", "--local", addr(port_b), "--peer",
                              addr(relay.port_for_b()), "--send-file", file_b, "--out", got_b},
                             {}, out_b);
  auto done = [&](const std::string& out) { return slurp(out).find("received 1048576\n") != std::string::npos; };
  ASSERT_TRUE(eventually([&] { return done(out_a) && done(out_b); }, 120s))
      << "a: " << slurp(out_a).substr(0, 300) << "\nb: " << slurp(out_b).substr(0, 300) << "\nforwarded "
      << relay.forwarded() << ", dropped " << relay.dropped();
  EXPECT_TRUE(slurp(got_a) == slurp(file_b));
  EXPECT_TRUE(slurp(got_b) == slurp(file_a));
  for (const std::string& out : {out_a, out_b}) EXPECT_EQ(slurp(out).rfind("up\n", 0), 0u) << slurp(out).substr(0, 100);
  if (s.impairment.drop_percent > 0) {
    EXPECT_GT(relay.dropped(), 0u);
  }

  // The FIN of a freed client goes out once: the close crosses a relay that no longer drops.
  relay.set_impairment({});
  Process& first = s.listener_stops_first ? a : b;
  Process& second = s.listener_stops_first ? b : a;
  const std::string& second_out = s.listener_stops_first ? out_b : out_a;
  first.signal(SIGTERM);
  EXPECT_TRUE(exited_zero(first.wait(5s)));
  EXPECT_TRUE(exited_zero(second.wait(10s))) << slurp(second_out).substr(slurp(second_out).size() > 200 ? slurp(second_out).size() - 200 : 0);
  EXPECT_NE(slurp(second_out).find("disconnect\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Impairments, LwtcpRelay,
    testing::Values(Setting{"Clean", 1, {}, true},
                    Setting{"Drop5Reorder5Delay", 2, {5, 0, 5, 1, 2}, false},
                    Setting{"Drop10", 3, {10, 0, 0, 0, 0}, true},
                    Setting{"Duplicate5Reorder20", 4, {1, 5, 20, 2, 3}, false}),
    [](const testing::TestParamInfo<Setting>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace velmor
