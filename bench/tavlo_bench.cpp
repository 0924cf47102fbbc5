// The camera agent by hand: getFileMD5 of a 64 MiB file beside md5sum and OpenSSL's MD5, and one
// bootstrap cycle that downloads a 1 MiB program from the loopback portal stub beside wget fetching
// the same file alone. Medians of the runs. Run by hand: bench_tavlo [runs]
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent.h"
#include "dravon/clock.h"
#include "md5.h"
#include "shell_tools.h"
#include "tavlo_fixture.h"
#include "temp_dir.h"

namespace {

using Steady = std::chrono::steady_clock;

// The cycle's 60-second sleep returns at once.
class NoSleepClock final : public dravon::Clock {
 public:
  time_point now() const override { return time_point{}; }
  std::chrono::system_clock::time_point wall() const override { return std::chrono::system_clock::now(); }
  void sleep_for(duration) override {}
};

template <class F>
double medianSeconds(int runs, F f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = Steady::now();
    f();
    t.push_back(std::chrono::duration<double>(Steady::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

std::string opensslFileMd5(const std::string& path) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  unsigned char chunk[1024];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) EVP_DigestUpdate(ctx, chunk, n);
  std::fclose(f);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, out, &len);
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string pseudoRandom(size_t n) {
  std::string s(n, '\0');
  uint32_t seed = 1;
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  dravon::test::TempDir dir("tavlo-bench");

  // Digest of 64 MiB (page cache warm after the first read).
  const std::string big = dir / "big";
  std::ofstream(big, std::ios::binary) << pseudoRandom(64 << 20);
  getFileMD5(big);
  const double ours = medianSeconds(runs, [&] { getFileMD5(big); });
  const std::string md5sum = "md5sum '" + big + "' >/dev/null";
  const double tool = medianSeconds(runs, [&] { std::system(md5sum.c_str()); });
  const double openssl = medianSeconds(runs, [&] { opensslFileMd5(big); });
  std::filesystem::remove(big);

  // One cycle with a download of 1 MiB: check, download, confirmation, chmod, run (the program
  // exits at once), against wget fetching the same file alone.
  const std::string root = dir / "root", bin = dir / "bin";
  for (const std::string& d : {root + "/etc", root + "/mnt/DravonData/tavlo", bin}) std::filesystem::create_directories(d);
  ::setenv("DRAVON_ROOT", root.c_str(), 1);
  tavlo_test::writeFile(dir / "ifconfig.out", tavlo_test::ifconfigOutput("02:AB:00:C0:FF:EE"));
  tavlo_test::writeFile(bin + "/ifconfig", "#!/bin/sh\ncat '" + dir / "ifconfig.out" + "'\n", 0755);
  tavlo_test::PathPrefix path(bin);
  std::string program = "#!/bin/sh\nexit 0\n";
  while (program.size() < (1 << 20)) program += "# " + std::string(77, 'x') + "\n";
  program.resize(1 << 20);
  tavlo_test::writeFile(dir / "served", program);
  tavlo_test::PortalStub stub(dir.path(), dir / "served");
  const std::string base = "http://127.0.0.1:" + std::to_string(stub.port());
  tavlo_test::writeFile(root + "/etc/tavlo_init.conf",
                        "portal_host=127.0.0.1\nportal_port=" + std::to_string(stub.port()) + "\n");
  NoSleepClock noSleep;
  dravon::Clock::install(&noSleep);
  const std::string local = getCameraPath(kBootstrapName);
  double cycle, fetch;
  {
    tavlo_test::StdoutCapture out(dir / "out");
    tavlo_test::StdoutCapture err(dir / "err", STDERR_FILENO);
    cycle = medianSeconds(runs, [&] {
      std::filesystem::remove(local);
      bootstrapCycle(local);
    });
    const std::string wget = "wget -q -O '" + dir / "alone" + "' '" + base + "/GetBootstrap.php?MAC=02AB00C0FFEE'";
    fetch = medianSeconds(runs, [&] { std::system(wget.c_str()); });
  }
  dravon::Clock::install(nullptr);
  const bool ran = tavlo_test::readText(dir / "out").find("Leave bootstrap") != std::string::npos;

  std::printf("getFileMD5 64 MiB: %.1f ms (%.0f MiB/s); md5sum %.1f ms (%.0f MiB/s); OpenSSL MD5 %.1f ms (%.0f MiB/s)\n",
              ours * 1e3, 64 / ours, tool * 1e3, 64 / tool, openssl * 1e3, 64 / openssl);
  std::printf("  ratio getFileMD5 / md5sum %.2f, getFileMD5 / OpenSSL %.2f\n", ours / tool, ours / openssl);
  std::printf("cycle with a 1 MiB download%s: %.1f ms; wget alone %.1f ms; ratio %.2f\n", ran ? "" : " (NOT RUN)",
              cycle * 1e3, fetch * 1e3, cycle / fetch);
  std::printf("(medians of %d runs)\n", runs);
  return ran ? 0 : 1;
}
