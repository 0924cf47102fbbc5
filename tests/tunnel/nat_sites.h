// The NAT harness (nat_harness.sh) as a test fixture: two sites behind routers and an internet in
// network namespaces made for one test, removed again when the object goes away (failed tests too).
// Where the machine cannot make them (no root, no ip netns, no nft) the test is skipped with the
// reason; on a machine that can, a harness that fails to come up fails the test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "process.h"

namespace velmor::test {

struct NatSites {
  // The addresses the harness gives.
  static constexpr const char* kServers[5] = {"203.0.113.1", "203.0.113.2", "203.0.113.3", "203.0.113.4",
                                              "203.0.113.5"};
  static constexpr const char* kWanA = "203.0.113.10";
  static constexpr const char* kWanB = "203.0.113.20";
  static constexpr const char* kHostA = "192.0.2.2";
  static constexpr const char* kHostB = "198.51.100.2";

  // Why this machine cannot run the harness; empty when it can.
  static std::string unavailable() {
    auto r = dravon::test::run({VELMOR_NAT_HARNESS, "check"});
    if (r.exit_code == 0) return "";
    return r.out.empty() ? "the NAT harness cannot run here" : r.out;
  }

  // Options: "a-random", "b-random", "loss=N" (router A drops N in 100 packets it forwards, each
  // way, from the start).
  explicit NatSites(const std::vector<std::string>& options) {
    static std::atomic<int> made{0};
    prefix_ = "vnt" + std::to_string(::getpid()) + "-" + std::to_string(made++);
    dravon::test::run({VELMOR_NAT_HARNESS, "gc"});
    std::vector<std::string> argv{VELMOR_NAT_HARNESS, "up", prefix_};
    argv.insert(argv.end(), options.begin(), options.end());
    auto r = dravon::test::run(argv, std::chrono::seconds(30));
    ok_ = r.exit_code == 0;
    EXPECT_TRUE(ok_) << "the NAT harness did not come up: " << r.out;
  }
  ~NatSites() { dravon::test::run({VELMOR_NAT_HARNESS, "down", prefix_}); }
  NatSites(const NatSites&) = delete;
  NatSites& operator=(const NatSites&) = delete;

  bool ok() const { return ok_; }
  // argv run in one of the namespaces: "inet", "ra", "rb", "ha", "hb".
  std::vector<std::string> in(const std::string& ns, const std::vector<std::string>& argv) const {
    std::vector<std::string> full{"ip", "netns", "exec", prefix_ + "-" + ns};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
  }

 private:
  std::string prefix_;
  bool ok_ = false;
};

}  // namespace velmor::test
