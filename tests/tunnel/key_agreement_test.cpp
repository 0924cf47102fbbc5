// Diffie-Hellman key agreement, the digest that turns the agreed value into a key, clock helpers
// and the LAN discovery datagrams.
#include <gtest/gtest.h>

#include <cstring>

#include "dravon/clock.h"
#include "drm_crypto.h"
#include "hex.h"
#include "md5_time.h"
#include "rijndael.h"
#include "udp_packet.h"

namespace velmor {
namespace {

TEST(PowMod, SignsEdgesAndBadModuli) {
  struct Case {
    int64_t base, e, m, expected;
  } cases[] = {
      {7, 1, 5, 2},        {-7, 1, 5, -2},     {2, 10, 1000, 24},  {3, 0, 7, 1},   {3, 5, 1, 0},
      {3, 5, 0, 0},        {3, 5, -7, 0},      {3, -1, 7, 0},      {5, 3, 23, 10}, {-2, 3, 7, -1},
      {2147483647, 2, 2147483659LL, (2147483647LL * 2147483647LL) % 2147483659LL},
  };
  for (const auto& c : cases) EXPECT_EQ(PowMod(c.base, c.e, c.m), c.expected) << c.base << "^" << c.e << " mod " << c.m;
  // Products wrap instead of overflowing for out-of-range offers; the result is still a remainder.
  int64_t r = PowMod(INT64_MAX, 3, 1000003);
  EXPECT_GT(r, -1000003);
  EXPECT_LT(r, 1000003);
}

TEST(Primes, FermatTestAndCandidatesBelowFive) {
  for (int64_t p : {5LL, 7LL, 2147483647LL, 2147483659LL}) EXPECT_TRUE(IsProbablePrime(p)) << p;
  for (int64_t p : {-3LL, 0LL, 1LL, 2LL, 3LL, 4LL, 9LL, 2147483649LL}) EXPECT_FALSE(IsProbablePrime(p)) << p;
  for (int i = 0; i < 20; ++i) {
    int64_t q = CreatePrime();
    EXPECT_TRUE(IsProbablePrime(q));
    EXPECT_LE(q, 0x7FFFFFFFLL + 200000);
  }
}

TEST(KeyAgreement, TenThousandExchangesAgree) {
  for (int i = 0; i < 10000; ++i) {
    CDrmCrypto sender, recipient;
    int64_t G, P, A, B;
    CreateKeys_CDrmCrypto(&sender, &G, &P);
    ASSERT_LE(G, P);
    CreateSenderInterKey_CDrmCrypto(&sender, &A);
    ASSERT_EQ(CreateRecipientInterKey_CDrmCrypto(&recipient, &B, G, P), 0);
    ASSERT_GT(sender.a, 0);
    ASSERT_LE(sender.a, 0x7FFFFFFF);
    ASSERT_LE(recipient.b, 0x7FFFFFFF);
    int64_t s1 = CreateRecipientEncryptionKey_CDrmCrypto(&recipient, A);
    int64_t s2 = CreateSenderEncryptionKey_CDrmCrypto(&sender, B);
    ASSERT_EQ(s1, s2) << "G=" << G << " P=" << P;
  }
}

TEST(KeyAgreement, FixedValuesAndTheirFallbacks) {
  CDrmCrypto c;
  int64_t G, P, A, v = 42;
  CreateFixedKeys_CDrmCrypto(&c, &G, &P, 23, 5);
  EXPECT_EQ(G, 5);
  EXPECT_EQ(P, 23);
  CreateFixedSenderInterKey_CDrmCrypto(&c, &A, 6);
  EXPECT_EQ(A, PowMod(5, 6, 23));
  int64_t G2, P2;
  CreateKeys_CDrmCrypto(&c, &G2, &P2);  // already made: the same pair
  EXPECT_EQ(G2, 5);
  EXPECT_EQ(P2, 23);

  CDrmCrypto drawn;
  CreateFixedKeys_CDrmCrypto(&drawn, &G, &P, 0, 23);  // one of them zero: drawn
  EXPECT_TRUE(IsProbablePrime(G));
  EXPECT_TRUE(IsProbablePrime(P));
  CreateFixedKeys_CDrmCrypto(&drawn, &G, &P, -5, 1);  // no usable modulus: drawn
  EXPECT_GE(P, 5);
  CreateFixedSenderInterKey_CDrmCrypto(&drawn, &A, -1);  // "18446744073709551615" in host.json
  EXPECT_GT(drawn.a, 0);

  CDrmCrypto rx;
  int64_t B = 77;
  EXPECT_EQ(CreateFixedRecipientInterKey_CDrmCrypto(&rx, &B, 5, 1, 3), -1);
  EXPECT_EQ(B, 77);
  EXPECT_FALSE(KeyBeenCreated_CDrmCrypto(&rx));
  EXPECT_EQ(CreateFixedRecipientInterKey_CDrmCrypto(&rx, &B, 5, 23, 3), 0);
  EXPECT_EQ(B, PowMod(5, 3, 23));
  EXPECT_EQ(CreateRecipientEncryptionKey_CDrmCrypto(&rx, PowMod(5, 6, 23)), PowMod(5, 18, 23));

  struct Slot {
    int index;
    int64_t expected;
  } slots[] = {{1, 23}, {2, 5}, {4, 3}, {6, B}, {7, PowMod(5, 18, 23)}};
  for (const auto& s : slots) {
    EXPECT_EQ(GetValue_CDrmCrypto(&rx, &v, s.index), 0);
    EXPECT_EQ(v, s.expected) << s.index;
  }
  v = 42;
  EXPECT_EQ(GetValue_CDrmCrypto(&rx, &v, 0), 0);
  EXPECT_EQ(GetValue_CDrmCrypto(&rx, &v, 8), 0);
  EXPECT_EQ(v, 42);
}

TEST(MD5, Rfc1321Answers) {
  struct Case {
    std::string in;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    uint8_t d[16];
    MD5(c.in.data(), c.in.size(), d);
    EXPECT_EQ(tohex(d, 16), c.digest) << c.in;
    // Fed in uneven pieces it is the same digest.
    MD5Context ctx;
    MD5Init_V20(&ctx);
    for (size_t at = 0; at < c.in.size(); at += 7) MD5Update_V20(&ctx, c.in.data() + at, std::min<size_t>(7, c.in.size() - at));
    MD5Final_V20(d, &ctx);
    EXPECT_EQ(tohex(d, 16), c.digest);
  }
}

TEST(ClockHelpers, WrapAwareArithmetic) {
  EXPECT_EQ(TimeDiff(5, 0xFFFFFFFB), 10);
  EXPECT_EQ(TimeDiff(0xFFFFFFFB, 5), -10);
  EXPECT_TRUE(TimeIsBetween(0xFFFFFFF0, 3, 0x10));
  EXPECT_FALSE(TimeIsBetween(0x10, 3, 0x20));
  EXPECT_TRUE(TimeIsBetween(1, 1, 1));
  EXPECT_EQ(TimeNtpMillis(0), 2208988800000LL);
  EXPECT_EQ(TimeNtpMillis(-1500000), 2208988800000LL - 1);

  dravon::ManualClock clock;
  dravon::Clock::install(&clock);
  clock.advance(std::chrono::milliseconds(5000));
  EXPECT_EQ(Time(), 5000u);
  EXPECT_EQ(TimeElapsed(4000), 1000);
  EXPECT_EQ(TimeRemaining(5250), 250);
  dravon::Clock::install(nullptr);
}

class LanDatagram : public testing::Test {
 protected:
  void SetUp() override { udp_packet_init_aes(); }
  void TearDown() override { udp_packet_clear_aes(); }
};

TEST_F(LanDatagram, SizesPaddingAndRoundTrip) {
  struct Case {
    std::string text;
    uint32_t datagram;
  } cases[] = {{std::string(16, 'x'), 20}, {std::string(17, 'y'), 36}, {"{\"cmd\":\"search\"}", 20}, {"z", 20}};
  for (const auto& c : cases) {
    auto p = udp_packet_creat_to_write(c.text.data(), static_cast<uint32_t>(c.text.size()));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(udp_packet_internet_buffer_size(p.get()), c.datagram);
    const uint8_t* wire = udp_packet_internet_buffer(p.get());
    EXPECT_EQ(wire[0], c.datagram);
    EXPECT_EQ(wire[1] | wire[2] | wire[3], 0);
    // The ciphertext is AES-128-CBC of the zero-padded text from the IV setting.
    auto ref = alloc_aescipher(kCBC128);
    Cipher_SetCipherKey(ref.get(), kDefaultLanKey, 128);
    Cipher_SetIniVector(ref.get(), kDefaultLanIniVector);
    std::vector<uint8_t> plain(c.datagram - 4, 0), expect(c.datagram - 4);
    std::memcpy(plain.data(), c.text.data(), c.text.size());
    Cipher_Encrypt(ref.get(), plain.data(), expect.data(), static_cast<int32_t>(plain.size()));
    EXPECT_EQ(tohex(udp_packet_aes_buf(p.get()), udp_packet_aes_size(p.get())), tohex(expect));

    auto again = udp_packet_creat_to_write(c.text.data(), static_cast<uint32_t>(c.text.size()));
    EXPECT_EQ(std::memcmp(udp_packet_internet_buffer(again.get()), wire, c.datagram), 0);
    auto read = udp_packet_creat_by_read(wire, c.datagram);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(udp_packet_content_buffer(read.get())),
                          udp_packet_content_buffer_size(read.get())),
              c.text + std::string(c.datagram - 4 - c.text.size(), '\0'));
  }
  EXPECT_EQ(udp_packet_creat_to_write("", 0), nullptr);
}

TEST_F(LanDatagram, ReadChecks) {
  auto p = udp_packet_creat_to_write(std::string(20, 'q').data(), 20);
  std::vector<uint8_t> wire(udp_packet_internet_buffer(p.get()), udp_packet_internet_buffer(p.get()) + 36);
  EXPECT_NE(udp_packet_creat_by_read(wire.data(), 36), nullptr);
  std::vector<uint8_t> bad_first = wire;
  bad_first[0] = 0x25;
  EXPECT_EQ(udp_packet_creat_by_read(bad_first.data(), 36), nullptr);
  EXPECT_EQ(udp_packet_creat_by_read(wire.data(), 21), nullptr);
  EXPECT_EQ(udp_packet_creat_by_read(wire.data(), 4), nullptr);
  std::vector<uint8_t> says20 = wire;
  says20[0] = 20;  // the field is tested only for its form, the real length decides
  auto read = udp_packet_creat_by_read(says20.data(), 36);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(udp_packet_content_buffer_size(read.get()), 32u);
  EXPECT_EQ(udp_packet_create_by_size(0, 0), nullptr);
  EXPECT_EQ(udp_packet_create_by_size(0, 1), nullptr);
  // Only the flag's low 8 bits count.
  EXPECT_NE(udp_packet_create_by_size(36, 0x101), nullptr);
  EXPECT_EQ(udp_packet_create_by_size(37, 0x101), nullptr);
  ASSERT_NE(udp_packet_create_by_size(37, 0x100), nullptr);
  EXPECT_EQ(udp_packet_create_by_size(37, 0x100)->contentSize, 48u);
}

TEST(LanDatagramSettings, KeyAndIVSettingsReplaceTheDefaults) {
  const uint8_t key[16] = {9}, iv[16] = {8};
  udp_packet_set_cipher_settings(key, iv);
  udp_packet_init_aes();
  auto p = udp_packet_creat_to_write("hello", 5);
  auto ref = alloc_aescipher(kCBC128);
  Cipher_SetCipherKey(ref.get(), key, 128);
  Cipher_SetIniVector(ref.get(), iv);
  uint8_t plain[16] = {'h', 'e', 'l', 'l', 'o'}, expect[16];
  Cipher_Encrypt(ref.get(), plain, expect, 16);
  EXPECT_EQ(std::memcmp(udp_packet_aes_buf(p.get()), expect, 16), 0);
  udp_packet_clear_aes();
  EXPECT_EQ(udp_packet_creat_to_write("hello", 5), nullptr);  // no cipher, no datagram
  udp_packet_set_cipher_settings(kDefaultLanKey, kDefaultLanIniVector);
}

}  // namespace
}  // namespace velmor
