// Our KCP client (velmor-peer kcp) against an independent KCP end (go-kcp-peer, on Debian's Go KCP
// library), both ways: a 1 MB file sent and echoed back byte for byte, and a close message from
// either side ending the other. On 127.0.0.1, and between two network namespaces whose veth pair
// drops 10% of the datagrams each way.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <random>

#include "dravon/unique_fd.h"
#include "netns_pair.h"
#include "peer_run.h"
#include "process.h"
#include "temp_dir.h"

namespace velmor {
namespace {

using dravon::test::eventually;
using dravon::test::Process;
using namespace std::chrono_literals;
using test::exited_zero;
using test::free_udp_port;
using test::slurp;

// Where the two ends run: both on 127.0.0.1, or one in each namespace of a lossy pair.
struct Path {
  const char* name;
  int loss;  // percent dropped on arrival at each end; 0: both on 127.0.0.1
};

void PrintTo(const Path& p, std::ostream* os) {
  if (p.loss) *os << p.name << " (two namespaces, " << p.loss << "% lost each way)";
  else *os << p.name << " (both ends on 127.0.0.1)";
}

class KcpInterop : public testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    std::mt19937 rng(1234);
    std::string data(1 << 20, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    std::ofstream(file_, std::ios::binary) << data;
    if (lossy()) {
      pair_ = std::make_unique<test::NetnsPair>(GetParam().loss);
      ASSERT_TRUE(pair_->ok());
      a_ = "10.201.0.1:4000";
      b_ = "10.201.0.2:4000";
    } else {
      a_ = "127.0.0.1:" + std::to_string(free_udp_port());
      b_ = "127.0.0.1:" + std::to_string(free_udp_port());
    }
  }
  bool lossy() const { return GetParam().loss > 0; }
  Process start_a(const std::vector<std::string>& argv, const std::string& out) {
    return Process::start(pair_ ? pair_->in_a(argv) : argv, {}, out);
  }
  Process start_b(const std::vector<std::string>& argv, const std::string& out) {
    return Process::start(pair_ ? pair_->in_b(argv) : argv, {}, out);
  }

  dravon::test::TempDir dir_{"kcp-interop"};
  const std::string file_ = dir_ / "file";
  std::unique_ptr<test::NetnsPair> pair_;
  std::string a_, b_;
};

TEST_P(KcpInterop, OurFileComesBackFromGoByteIdenticalAndOurCloseEndsIt) {
  const std::string go_out = dir_ / "go.out", ours_out = dir_ / "ours.out", received = dir_ / "received";
  std::vector<std::string> listen{GO_KCP_PEER, "listen", b_};
  if (lossy()) listen.insert(listen.begin() + 2, {"-idle", "5s"});
  Process go = start_b(listen, go_out);
  Process ours = start_a({VELMOR_PEER, "kcp", "--local", a_, "--peer", b_, "--send", "5:abcd", "--send", "6:",
                          "--send-file", file_, "--out", received},
                         ours_out);
  ASSERT_TRUE(eventually([&] { return slurp(ours_out).find("received 1048576\n") != std::string::npos; }, 60s))
      << slurp(ours_out).substr(0, 2000) << "\ngo: " << slurp(go_out);
  EXPECT_TRUE(slurp(received) == slurp(file_));
  const std::string ours_text = slurp(ours_out);
  EXPECT_NE(ours_text.find("frame 5 abcd\nframe 6 \nframe 0 16384\n"), std::string::npos) << ours_text.substr(0, 200);
  EXPECT_NE(slurp(go_out).find("conversation 0x11223344"), std::string::npos);

  ours.signal(SIGTERM);
  EXPECT_TRUE(exited_zero(ours.wait(5s)));
  auto go_status = go.wait(10s);
  ASSERT_TRUE(go_status) << slurp(go_out);
  // Our close message goes out once; across the lossy link it may be lost, and the Go end then
  // stops at its idle limit instead.
  if (!lossy() || slurp(go_out).find("idle") == std::string::npos) {
    EXPECT_TRUE(exited_zero(go_status)) << slurp(go_out);
    EXPECT_NE(slurp(go_out).find("closed\n"), std::string::npos) << slurp(go_out);
  }
}

TEST_P(KcpInterop, GoFileComesBackFromUsAndGoCloseEndsUs) {
  const std::string go_out = dir_ / "go.out", ours_out = dir_ / "ours.out";
  Process ours = start_a({VELMOR_PEER, "kcp", "--local", a_, "--peer", b_, "--echo"}, ours_out);
  Process go = start_b({GO_KCP_PEER, "dial", "-local", b_, "-file", file_, a_}, go_out);
  auto go_status = go.wait(60s);
  ASSERT_TRUE(go_status) << slurp(go_out);
  EXPECT_TRUE(exited_zero(go_status)) << slurp(go_out);
  EXPECT_NE(slurp(go_out).find("echoed 1048576 identical\n"), std::string::npos) << slurp(go_out);
  // The Go end resends its close message until answered, so it always arrives.
  EXPECT_TRUE(exited_zero(ours.wait(5s)));
  const std::string ours_text = slurp(ours_out);
  EXPECT_NE(ours_text.find("frame 1 \n"), std::string::npos);
  EXPECT_NE(ours_text.find("disconnect\n"), std::string::npos);
  if (!lossy()) {
    EXPECT_NE(slurp(go_out).find("closed\n"), std::string::npos) << slurp(go_out);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, KcpInterop, testing::Values(Path{"Loopback", 0}, Path{"Lossy10PercentEachWay", 10}),
                         [](const testing::TestParamInfo<Path>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace velmor
