// The kit's Rijndael against published AES answers, OpenSSL's EVP on random inputs, and a plain
// byte-wise Rijndael for the 192- and 256-bit blocks that AES lacks.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <cstring>
#include <random>

#include "hex.h"
#include "rijndael.h"

namespace velmor {
namespace {

std::vector<uint8_t> run(int32_t mode, const std::string& key, const std::string& iv, const std::vector<uint8_t>& in,
                         bool encrypt, int feedback = 1) {
  auto c = alloc_aescipher(mode);
  auto k = unhex(key);
  EXPECT_EQ(Cipher_SetCipherKey(c.get(), k.data(), static_cast<int32_t>(k.size() * 8)), 0);
  if (!iv.empty()) {
    EXPECT_EQ(Cipher_SetIniVector(c.get(), unhex(iv).data()), 0);
  }
  Cipher_SetFeedbackSize(c.get(), feedback);
  size_t block = static_cast<size_t>(c->blockBits / 8);
  size_t room = (mode >> 4) == 1 ? in.size() : (in.size() + block - 1) / block * block;
  std::vector<uint8_t> padded(in);
  padded.resize(room > in.size() ? room : in.size());
  std::vector<uint8_t> out(padded.size());
  int rc = encrypt ? Cipher_Encrypt(c.get(), padded.data(), out.data(), static_cast<int32_t>(in.size()))
                   : Cipher_Decrypt(c.get(), padded.data(), out.data(), static_cast<int32_t>(in.size()));
  EXPECT_EQ(rc, 0);
  return out;
}

const std::string kKey128 = "2b7e151628aed2a6abf7158809cf4f3c";
const std::string kIV = "000102030405060708090a0b0c0d0e0f";
const std::string kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

TEST(Rijndael, PublishedAnswers) {
  struct Case {
    const char* name;
    int32_t mode;
    std::string key, iv, plain, cipher;
  } cases[] = {
      {"FIPS-197 B", kECB128, kKey128, "", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
      {"FIPS-197 C.1", kECB128, "000102030405060708090a0b0c0d0e0f", "", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"FIPS-197 C.2", kECB128, "000102030405060708090a0b0c0d0e0f1011121314151617", "",
       "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"FIPS-197 C.3", kECB128, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      {"SP800-38A F.1.1 ECB-AES128", kECB128, kKey128, "", kPlain,
       "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
      {"SP800-38A F.2.1 CBC-AES128", kCBC128, kKey128, kIV, kPlain,
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {"SP800-38A F.2.3 CBC-AES192", kCBC128, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", kIV, kPlain,
       "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
      {"SP800-38A F.2.5 CBC-AES256", kCBC128, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", kIV, kPlain,
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
      {"SP800-38A F.3.7 CFB8-AES128", kCFB128, kKey128, kIV, "6bc1bee22e409f96e93d7e117393172aae2d",
       "3b79424c9c0dd436bace9e0ed4586a4f32b9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tohex(run(c.mode, c.key, c.iv, unhex(c.plain), true)), c.cipher) << c.name;
    EXPECT_EQ(tohex(run(c.mode, c.key, c.iv, unhex(c.cipher), false)), c.plain) << c.name;
  }
  // CFB-128 of SP 800-38A F.3.13: feedback of a whole block.
  EXPECT_EQ(tohex(run(kCFB128, kKey128, kIV, unhex(kPlain), true, 16)),
            "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6");
}

// OpenSSL's answer for one mode; CFB8 and CFB128 map to feedback sizes 1 and 16.
std::vector<uint8_t> openssl(const EVP_CIPHER* cipher, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                             const std::vector<uint8_t>& in, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::vector<uint8_t> out(in.size() + 32);
  int n = 0, m = 0;
  EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

TEST(Rijndael, AgreesWithOpenSSLOnRandomInputs) {
  std::mt19937 rng(12345);
  auto random_bytes = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  };
  struct Case {
    int32_t mode;
    int feedback;
    size_t keyBytes;
    const EVP_CIPHER* (*evp)();
  } cases[] = {{kCBC128, 1, 16, EVP_aes_128_cbc}, {kCBC128, 1, 24, EVP_aes_192_cbc}, {kCBC128, 1, 32, EVP_aes_256_cbc},
               {kECB128, 1, 16, EVP_aes_128_ecb}, {kECB128, 1, 32, EVP_aes_256_ecb}, {kCFB128, 1, 16, EVP_aes_128_cfb8},
               {kCFB128, 16, 16, EVP_aes_128_cfb128}, {kCFB128, 1, 32, EVP_aes_256_cfb8}};
  for (const auto& c : cases) {
    for (int round = 0; round < 50; ++round) {
      auto key = random_bytes(c.keyBytes), iv = random_bytes(16);
      size_t blocks = 1 + rng() % 64;
      auto plain = random_bytes(c.mode == kCFB128 ? 1 + rng() % 1000 : 16 * blocks);
      auto cipher = alloc_aescipher(c.mode);
      Cipher_SetCipherKey(cipher.get(), key.data(), static_cast<int32_t>(c.keyBytes * 8));
      Cipher_SetIniVector(cipher.get(), iv.data());
      Cipher_SetFeedbackSize(cipher.get(), c.feedback);
      std::vector<uint8_t> mine(plain.size()), back(plain.size());
      Cipher_Encrypt(cipher.get(), plain.data(), mine.data(), static_cast<int32_t>(plain.size()));
      ASSERT_EQ(mine, openssl(c.evp(), key, c.mode == kECB128 ? std::vector<uint8_t>{} : iv, plain, true))
          << "mode " << c.mode << " key " << c.keyBytes;
      Cipher_Decrypt(cipher.get(), mine.data(), back.data(), static_cast<int32_t>(mine.size()));
      ASSERT_EQ(back, plain);
    }
  }
}

// Rijndael as its designers wrote it, one byte at a time, for any block of Nb columns.
struct Reference {
  static uint8_t mul(uint8_t a, uint8_t b) {
    uint8_t p = 0;
    for (; b; b >>= 1) {
      if (b & 1) p ^= a;
      a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
    }
    return p;
  }
  static uint8_t sbox(uint8_t x) {
    uint8_t inv = 0;
    for (int c = 1; c < 256 && x; ++c)
      if (mul(x, static_cast<uint8_t>(c)) == 1) inv = static_cast<uint8_t>(c);
    uint8_t s = inv;
    for (int i = 1; i < 5; ++i) s ^= static_cast<uint8_t>((inv << i) | (inv >> (8 - i)));
    return s ^ 0x63;
  }
  static std::vector<uint8_t> encrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& block) {
    const int nb = static_cast<int>(block.size() / 4), nk = static_cast<int>(key.size() / 4);
    const int nr = std::max(nb, nk) + 6;
    std::vector<std::array<uint8_t, 4>> w((nr + 1) * nb);
    uint8_t rcon = 1;
    for (int i = 0; i < (nr + 1) * nb; ++i) {
      if (i < nk) {
        for (int r = 0; r < 4; ++r) w[i][r] = key[4 * i + r];
        continue;
      }
      auto t = w[i - 1];
      if (i % nk == 0) {
        t = {sbox(t[1]), sbox(t[2]), sbox(t[3]), sbox(t[0])};
        t[0] ^= rcon;
        rcon = mul(rcon, 2);
      } else if (nk > 6 && i % nk == 4) {
        for (auto& b : t) b = sbox(b);
      }
      for (int r = 0; r < 4; ++r) w[i][r] = w[i - nk][r] ^ t[r];
    }
    const int shift[4] = {0, 1, nb == 8 ? 3 : 2, nb == 8 ? 4 : 3};
    std::vector<uint8_t> s(block);
    auto add = [&](int round) {
      for (int c = 0; c < nb; ++c)
        for (int r = 0; r < 4; ++r) s[4 * c + r] ^= w[round * nb + c][r];
    };
    add(0);
    for (int round = 1; round <= nr; ++round) {
      for (auto& b : s) b = sbox(b);
      std::vector<uint8_t> t(s);
      for (int c = 0; c < nb; ++c)
        for (int r = 0; r < 4; ++r) t[4 * c + r] = s[4 * ((c + shift[r]) % nb) + r];
      s = t;
      if (round != nr)
        for (int c = 0; c < nb; ++c) {
          uint8_t* col = &s[4 * c];
          uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
          col[0] = mul(a0, 2) ^ mul(a1, 3) ^ a2 ^ a3;
          col[1] = a0 ^ mul(a1, 2) ^ mul(a2, 3) ^ a3;
          col[2] = a0 ^ a1 ^ mul(a2, 2) ^ mul(a3, 3);
          col[3] = mul(a0, 3) ^ a1 ^ a2 ^ mul(a3, 2);
        }
      add(round);
    }
    return s;
  }
};

TEST(Rijndael, EveryBlockAndKeySizeMatchesTheByteWiseCipher) {
  std::mt19937 rng(99);
  const int32_t modes[] = {kECB128, kECB192, kECB256};
  for (int32_t mode : modes) {
    for (size_t keyBytes : {16u, 24u, 32u}) {
      auto c = alloc_aescipher(mode);
      std::vector<uint8_t> key(keyBytes), block(static_cast<size_t>(c->blockBits / 8));
      for (auto& b : key) b = static_cast<uint8_t>(rng());
      for (auto& b : block) b = static_cast<uint8_t>(rng());
      Cipher_SetCipherKey(c.get(), key.data(), static_cast<int32_t>(keyBytes * 8));
      int nb = c->blockBits / 32, nk = static_cast<int>(keyBytes / 4);
      EXPECT_EQ(c->rounds, std::max(nb, nk) + 6);
      std::vector<uint8_t> out(block.size()), back(block.size());
      Cipher_Encrypt(c.get(), block.data(), out.data(), static_cast<int32_t>(block.size()));
      EXPECT_EQ(tohex(out), tohex(Reference::encrypt(key, block))) << "mode " << mode << " key " << keyBytes;
      Cipher_Decrypt(c.get(), out.data(), back.data(), static_cast<int32_t>(out.size()));
      EXPECT_EQ(back, block);
    }
  }
}

TEST(Rijndael, ModeLengthsAndRefusals) {
  auto ecb192 = alloc_aescipher(kECB192);
  uint8_t key[16] = {1};
  Cipher_SetCipherKey(ecb192.get(), key, 128);
  uint8_t in[48], out[48];
  for (int i = 0; i < 48; ++i) in[i] = static_cast<uint8_t>(i);
  std::memset(out, 0xEE, sizeof out);
  Cipher_Encrypt(ecb192.get(), in, out, 24);
  EXPECT_EQ(out[24], 0xEE);  // one block of 24 bytes
  Cipher_Encrypt(ecb192.get(), in, out, 48);
  EXPECT_NE(out[24], 0xEE);

  auto cbc = alloc_aescipher(kCBC128);
  Cipher_SetCipherKey(cbc.get(), key, 128);
  uint8_t wide[32] = {}, enc[32];
  std::memset(enc, 0xEE, sizeof enc);
  Cipher_Encrypt(cbc.get(), wide, enc, 17);
  EXPECT_NE(enc[31], 0xEE);  // 17 bytes are processed as two whole blocks
  uint8_t again[32];
  Cipher_Encrypt(cbc.get(), wide, again, 17);
  EXPECT_EQ(std::memcmp(enc, again, 32), 0);  // every call starts from the stored IV

  auto cfb = alloc_aescipher(kCFB128);
  Cipher_SetCipherKey(cfb.get(), key, 128);
  uint8_t five[6] = {1, 2, 3, 4, 5, 0xEE}, five_out[6] = {0, 0, 0, 0, 0, 0xEE};
  Cipher_Encrypt(cfb.get(), five, five_out, 5);
  EXPECT_EQ(five_out[5], 0xEE);
  Cipher_SetFeedbackSize(cfb.get(), 16);
  uint8_t twenty[20] = {}, twenty_out[20], twenty_back[20];
  Cipher_Encrypt(cfb.get(), twenty, twenty_out, 20);
  Cipher_Decrypt(cfb.get(), twenty_out, twenty_back, 20);
  EXPECT_EQ(std::memcmp(twenty, twenty_back, 20), 0);

  EXPECT_EQ(alloc_aescipher(4), nullptr);
  EXPECT_EQ(alloc_aescipher(51), nullptr);
  EXPECT_EQ(alloc_aescipher(-1), nullptr);
  int rounds = cbc->rounds;
  EXPECT_EQ(Cipher_SetCipherKey(cbc.get(), nullptr, 128), -1);
  EXPECT_EQ(Cipher_SetCipherKey(cbc.get(), key, 100), -1);
  EXPECT_EQ(cbc->rounds, rounds);
  EXPECT_EQ(Cipher_SetIniVector(cbc.get(), nullptr), -1);
  cbc->mode = 7;
  EXPECT_EQ(Cipher_Encrypt(cbc.get(), wide, enc, 16), -1);
  EXPECT_EQ(SubRotWord(0x03020100, 1), 0x637b777cu);  // S(01) S(02) S(03) S(00), lowest byte first
  EXPECT_EQ(SubRotWord(0x03020100, 0), 0x7b777c63u);
}

}  // namespace
}  // namespace velmor
