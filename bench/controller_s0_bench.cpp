// S0 costs: one nonce as the per-record generator makes it (both simple draws at the worst seed,
// 254) beside an 8-byte draw from a long-lived CTR-DRBG; the encapsulation of a 26-byte command
// beside the same OFB and CBC-MAC through OpenSSL EVP; and a node's Nonce Get to the gateway's
// Nonce Report through the serial thread and the simulated module on a pseudo-terminal.
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_root.h"
#include "cc/s0_crypto.h"
#include "cc/s0_nonces.h"
#include "link/serial_link.h"
#include "model/events.h"
#include "model/records.h"
#include "outside.h"
#include "zwave_sim.h"

namespace {

struct Stats {
  double median, worst;
};

Stats Time(int rounds, const std::function<void()>& f) {
  std::vector<double> us;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us.back()};
}

void Evp(const EVP_CIPHER* c, const uint8_t* key, const uint8_t* iv, const uint8_t* in, int n, uint8_t* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int l = 0;
  EVP_EncryptInit_ex(ctx, c, nullptr, key, iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out, &l, in, n);
  EVP_CIPHER_CTX_free(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 200;
  const std::string root = MakeBenchRoot();
  InitAllRFDongle("/dev/ttyACM0");
  InitEventList();
  RFDongle* m = GetDongleByIDX(0);
  m->nodeid = 1;

  // A nonce at the worst seed beside a long-lived generator's 8 bytes.
  uint8_t state[16] = {}, nonce[8];
  const Stats worst = Time(rounds, [&] {
    state[0] = 254;
    DV_PRNGNonce(state, nonce);
  });
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
  mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
  const Stats plain = Time(rounds * 10, [&] { mbedtls_ctr_drbg_random(&drbg, nonce, sizeof nonce); });
  printf("nonce at seed 254: median %.1f us, worst %.1f us; long-lived CTR-DRBG 8 bytes: median %.2f us, worst %.1f us;"
         " ratio of medians %.0f\n",
         worst.median, worst.worst, plain.median, plain.worst, worst.median / plain.median);

  // A 26-byte command: the whole encapsulation (with its sender nonce), its cipher and MAC alone,
  // and the same OFB and CBC-MAC through OpenSSL.
  uint8_t cmd[26];
  for (int i = 0; i < 26; ++i) cmd[i] = static_cast<uint8_t>(i);
  const uint8_t peer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CmdInfo out;
  const Stats whole = Time(rounds, [&] {
    SaveSecurityEncryptNewNonce(m, 2, peer);
    EncryptDataInAes(m, 0x81, 0, cmd, 26, 0x0102, 1, &out);
  });
  NonceRecord rec;
  uint8_t buf[27 + 9], ivHeader[20] = {};
  const Stats crypto = Time(rounds * 10, [&] {
    buf[0] = 0;
    memcpy(buf + 1, cmd, 26);
    DecryptPayload(m, &rec, buf, 27, 0);
    MakeAuthTag(m, ivHeader, buf, 27, 0);
  });
  const S0Keys keys = S0CopyKeys(m);
  uint8_t mac[48], in[48] = {};
  const uint8_t zero[16] = {};
  const Stats evp = Time(rounds * 10, [&] {
    buf[0] = 0;
    memcpy(buf + 1, cmd, 26);
    Evp(EVP_aes_128_ofb(), keys.encKey, rec.iv, buf, 27, buf);
    memcpy(in + 20, buf, 27);
    Evp(EVP_aes_128_cbc(), keys.authKey, zero, in, 48, mac);
  });
  printf("26-byte command: encapsulation with its nonce median %.1f us; OFB and CBC-MAC here %.2f us, through"
         " OpenSSL EVP %.2f us (ratio %.1f)\n",
         whole.median, crypto.median, evp.median, crypto.median / evp.median);

  // Nonce Get to Nonce Report on the simulated module.
  zwsim::Simulator sim(root + "/dev/ttyACM0");
  zwsim::Node sw;
  sw.id = 2;
  sim.addNode(sw);
  sim.start();
  UartControlThreadStart();
  while (m->fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  GetBaseChannel(CreateNewDevice(m, 0x0102))->capability = 0x80;
  std::vector<double> us;
  for (int i = 0; i < rounds; ++i) {
    auto reports = [&] {
      size_t n = 0;
      for (const auto& f : sim.received())
        if (f.size() > 8 && f[3] == 0x13 && f[4] == 2 && f[6] == 0x98 && f[7] == 0x80) ++n;
      return n;
    };
    const size_t before = reports();
    const auto t0 = std::chrono::steady_clock::now();
    sim.sendAppCommand(2, {0x98, 0x40});
    while (reports() == before) std::this_thread::sleep_for(std::chrono::microseconds(100));
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  UartControlThreadStop();
  std::sort(us.begin(), us.end());
  printf("Nonce Get to Nonce Report over %d rounds: median %.2f ms, p99 %.2f ms\n", rounds, us[us.size() / 2] / 1000,
         us[us.size() * 99 / 100] / 1000);
  std::string rm = "rm -rf " + root;
  return system(rm.c_str()) == 0 ? 0 : 1;
}
