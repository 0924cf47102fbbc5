// The agent's MD5 against the RFC 1321 test suite and against OpenSSL's MD5 for inputs fed in every
// shape: lengths around the padding boundaries, split into pieces, and files read in 1024-byte chunks.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "md5.h"
#include "temp_dir.h"

namespace {

std::string referenceMd5(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", out[i]);
    hex += two;
  }
  return hex;
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : suite) {
    EXPECT_EQ(md5(c.text), c.digest) << '"' << c.text << '"';
    std::ostringstream out;
    out << MD5(c.text);
    EXPECT_EQ(out.str(), c.digest);
  }
}

// Every length from 0 to 200 bytes (all padding cases: 55, 56, 63, 64, 119, 120 ...), fed whole and
// in pieces of 1, 7 and 63 bytes.
TEST(Md5, AnyLengthInAnyPiecesMatchesOpenssl) {
  for (size_t length = 0; length <= 200; ++length) {
    const std::string data = randomBytes(length, static_cast<unsigned>(length));
    const std::string expected = referenceMd5(data);
    for (size_t piece : {length + 1, size_t(1), size_t(7), size_t(63)}) {
      MD5 digest;
      for (size_t at = 0; at < length; at += piece) digest.update(data.data() + at, std::min(piece, length - at));
      EXPECT_EQ(digest.finalize().hexdigest(), expected) << "length " << length << " pieces of " << piece;
    }
  }
}

TEST(Md5, HexdigestOnlyAfterFinalize) {
  MD5 fresh;
  EXPECT_EQ(fresh.hexdigest(), "");
  MD5 fed;
  fed.update("abc", 3);
  EXPECT_EQ(fed.hexdigest(), "");
  fed.finalize();
  EXPECT_EQ(fed.hexdigest(), "900150983cd24fb0d6963f7d28e17f72");
  // A second finalize changes nothing; init starts a new computation.
  EXPECT_EQ(fed.finalize().hexdigest(), "900150983cd24fb0d6963f7d28e17f72");
  fed.init();
  EXPECT_EQ(fed.hexdigest(), "");
  fed.update("a", 1);
  EXPECT_EQ(fed.finalize().hexdigest(), "0cc175b9c0f1b6a831c399e269772661");
}

TEST(Md5, FileDigestsMatchOpenssl) {
  dravon::test::TempDir dir("tavlo-md5");
  for (size_t size : {0, 1023, 1024, 1025, 2048, 1 << 20 | 3}) {
    const std::string data = randomBytes(size, static_cast<unsigned>(size) + 1);
    const std::string path = dir / ("f" + std::to_string(size));
    std::ofstream(path, std::ios::binary) << data;
    EXPECT_EQ(getFileMD5(path), referenceMd5(data)) << size << " bytes";
  }
  EXPECT_EQ(getFileMD5(dir / "missing"), "");
}

}  // namespace
