// Two network namespaces made for one test and joined by a veth pair (10.201.0.1 in "a",
// 10.201.0.2 in "b"), optionally dropping a share of the packets arriving at each side (nftables;
// this kernel has no netem). Dropped on input, not output, as a drop in the output hook fails the
// sender's sendto with EPERM, which no real loss does. Removed again, veth included, when the
// object goes away (failed tests too); those of dead test processes are swept first. Needs root: a
// namespace that cannot be made fails the test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "netns_sweep.h"
#include "process.h"
#include "temp_dir.h"

namespace velmor::test {

class NetnsPair {
 public:
  explicit NetnsPair(int loss_percent) {
    static std::atomic<int> made{0};
    dravon::test::sweep_stale_netns("vkt-");
    const std::string id = std::to_string(::getpid()) + "-" + std::to_string(made++);
    a_ = "vkt-" + id + "-a";
    b_ = "vkt-" + id + "-b";
    ok_ = run({"ip", "netns", "add", a_}) && run({"ip", "netns", "add", b_}) &&
          run({"ip", "link", "add", "veth0", "netns", a_, "type", "veth", "peer", "name", "veth0", "netns", b_}) &&
          side(a_, "10.201.0.1/24", loss_percent) && side(b_, "10.201.0.2/24", loss_percent);
    EXPECT_TRUE(ok_) << "cannot make the namespaces (the tests run as root)";
  }
  ~NetnsPair() {
    dravon::test::run({"ip", "netns", "del", a_});
    dravon::test::run({"ip", "netns", "del", b_});
  }
  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;

  bool ok() const { return ok_; }
  // argv run inside namespace "a" or "b".
  std::vector<std::string> in_a(const std::vector<std::string>& argv) const { return in(a_, argv); }
  std::vector<std::string> in_b(const std::vector<std::string>& argv) const { return in(b_, argv); }

 private:
  static std::vector<std::string> in(const std::string& ns, const std::vector<std::string>& argv) {
    std::vector<std::string> full{"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
  }
  static bool run(const std::vector<std::string>& argv) {
    auto r = dravon::test::run(argv);
    EXPECT_EQ(r.exit_code, 0) << argv[0] << " " << argv[1] << " " << argv[2] << ": " << r.out;
    return r.exit_code == 0;
  }
  bool side(const std::string& ns, const std::string& address, int loss_percent) {
    if (!run({"ip", "-n", ns, "addr", "add", address, "dev", "veth0"}) || !run({"ip", "-n", ns, "link", "set", "veth0", "up"}) ||
        !run({"ip", "-n", ns, "link", "set", "lo", "up"}))
      return false;
    if (loss_percent == 0) return true;
    dravon::test::TempDir dir("vkt-nft");
    const std::string rules = dir / "loss.nft";
    std::ofstream(rules) << "table inet loss {\n  chain in {\n    type filter hook input priority 0; policy accept;\n"
                         << "    iifname \"veth0\" numgen random mod 100 < " << loss_percent << " counter drop\n  }\n}\n";
    return run(in(ns, {"nft", "-f", rules}));
  }

  std::string a_, b_;
  bool ok_ = false;
};

}  // namespace velmor::test
