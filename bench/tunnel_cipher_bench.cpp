// Benchmark, run by hand: the kit's Rijndael AES-128-CBC against OpenSSL's EVP AES-128-CBC on the
// same buffers, encryption and decryption, in MB/s and as a ratio.
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "rijndael.h"

using namespace velmor;

namespace {

template <typename F>
double mb_per_s(size_t bytes, F&& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(bytes) / s / 1e6;
}

}  // namespace

int main() {
  const size_t chunk = 16 * 1024, rounds = 8192;  // 128 MiB in all
  std::vector<uint8_t> in(chunk), out(chunk);
  for (size_t i = 0; i < chunk; ++i) in[i] = static_cast<uint8_t>(i * 131);
  uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, iv[16] = {7};

  auto c = alloc_aescipher(kCBC128);
  Cipher_SetCipherKey(c.get(), key, 128);
  Cipher_SetIniVector(c.get(), iv);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0;

  for (int encrypt = 1; encrypt >= 0; --encrypt) {
    double kit = mb_per_s(chunk * rounds, [&] {
      for (size_t r = 0; r < rounds; ++r)
        encrypt ? Cipher_Encrypt(c.get(), in.data(), out.data(), chunk) : Cipher_Decrypt(c.get(), in.data(), out.data(), chunk);
    });
    double ossl = mb_per_s(chunk * rounds, [&] {
      for (size_t r = 0; r < rounds; ++r) {
        EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt);
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
        EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(chunk));
      }
    });
    std::printf("AES-128-CBC %s, 16 KiB buffers: kit Rijndael %.1f MB/s, OpenSSL EVP %.1f MB/s, ratio kit/OpenSSL %.3f\n",
                encrypt ? "encrypt" : "decrypt", kit, ossl, kit / ossl);
  }
  return 0;
}
