// Rijndael with its lookup tables built at compile time from the field arithmetic. A column is one
// 32-bit word whose lowest byte is the column's first byte.
#include "rijndael.h"

#include <cstring>
#include <new>
#include <string.h>

#include "base_packet.h"

namespace velmor {
namespace {

constexpr uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

constexpr uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  while (b) {
    if (b & 1) p ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return p;
}

constexpr uint8_t rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }
constexpr uint32_t rotl32(uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }
constexpr uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t{b0} | uint32_t{b1} << 8 | uint32_t{b2} << 16 | uint32_t{b3} << 24;
}

struct Tables {
  uint8_t sbox[256] = {};
  uint8_t inv[256] = {};
  uint32_t te[4][256] = {};
  uint32_t td[4][256] = {};
  uint32_t u[4][256] = {};
  uint32_t rcon[30] = {};
};

constexpr Tables make_tables() {
  Tables t;
  // Walk the field by powers of 3 (p) and their inverses (q) to get each element's inverse.
  uint8_t p = 1, q = 1;
  do {
    p = static_cast<uint8_t>(p ^ (p << 1) ^ ((p & 0x80) ? 0x1b : 0));
    q = static_cast<uint8_t>(q ^ (q << 1));
    q = static_cast<uint8_t>(q ^ (q << 2));
    q = static_cast<uint8_t>(q ^ (q << 4));
    if (q & 0x80) q ^= 0x09;
    uint8_t x = static_cast<uint8_t>(q ^ rotl8(q, 1) ^ rotl8(q, 2) ^ rotl8(q, 3) ^ rotl8(q, 4));
    t.sbox[p] = static_cast<uint8_t>(x ^ 0x63);
  } while (p != 1);
  t.sbox[0] = 0x63;
  for (int i = 0; i < 256; ++i) t.inv[t.sbox[i]] = static_cast<uint8_t>(i);
  for (int i = 0; i < 256; ++i) {
    uint8_t s = t.sbox[i], v = t.inv[i], x = static_cast<uint8_t>(i);
    uint32_t e = word(gmul(s, 2), s, s, gmul(s, 3));
    uint32_t d = word(gmul(v, 14), gmul(v, 9), gmul(v, 13), gmul(v, 11));
    uint32_t u = word(gmul(x, 14), gmul(x, 9), gmul(x, 13), gmul(x, 11));
    for (int r = 0; r < 4; ++r) {
      t.te[r][i] = rotl32(e, 8 * r);
      t.td[r][i] = rotl32(d, 8 * r);
      t.u[r][i] = rotl32(u, 8 * r);
    }
  }
  uint8_t rc = 1;
  for (int i = 0; i < 30; ++i) {
    t.rcon[i] = rc;
    rc = xtime(rc);
  }
  return t;
}

constexpr Tables T = make_tables();

inline uint8_t byte_of(uint32_t w, int i) { return static_cast<uint8_t>(w >> (8 * i)); }

// Row shifts: (1, 2, 3) for 4 and 6 columns, (1, 3, 4) for 8.
template <int Nb>
struct Shift {
  static constexpr int c1 = 1, c2 = Nb == 8 ? 3 : 2, c3 = Nb == 8 ? 4 : 3;
};

template <int Nb>
void encrypt_block(const aescipher* c, const uint8_t* in, uint8_t* out) {
  constexpr int C1 = Shift<Nb>::c1, C2 = Shift<Nb>::c2, C3 = Shift<Nb>::c3;
  const uint32_t* rk = c->encKeys;
  const int nr = c->rounds;
  uint32_t s[Nb], t[Nb];
  for (int j = 0; j < Nb; ++j) s[j] = load_le32(in + 4 * j) ^ rk[j];
  for (int r = 1; r < nr; ++r) {
    rk += Nb;
#pragma GCC unroll 8
    for (int j = 0; j < Nb; ++j)
      t[j] = T.te[0][byte_of(s[j], 0)] ^ T.te[1][byte_of(s[(j + C1) % Nb], 1)] ^
             T.te[2][byte_of(s[(j + C2) % Nb], 2)] ^ T.te[3][byte_of(s[(j + C3) % Nb], 3)] ^ rk[j];
    std::memcpy(s, t, sizeof s);
  }
  rk = c->encKeys + (nr > 0 ? nr : 0) * Nb;
  for (int j = 0; j < Nb; ++j)
    store_le32(out + 4 * j, word(T.sbox[byte_of(s[j], 0)], T.sbox[byte_of(s[(j + C1) % Nb], 1)],
                                 T.sbox[byte_of(s[(j + C2) % Nb], 2)], T.sbox[byte_of(s[(j + C3) % Nb], 3)]) ^
                                rk[j]);
}

template <int Nb>
void decrypt_block(const aescipher* c, const uint8_t* in, uint8_t* out) {
  constexpr int C1 = Shift<Nb>::c1, C2 = Shift<Nb>::c2, C3 = Shift<Nb>::c3;
  const int nr = c->rounds > 0 ? c->rounds : 0;
  const uint32_t* rk = c->decKeys + nr * Nb;
  uint32_t s[Nb], t[Nb];
  for (int j = 0; j < Nb; ++j) s[j] = load_le32(in + 4 * j) ^ rk[j];
  for (int r = nr - 1; r >= 1; --r) {
    rk -= Nb;
#pragma GCC unroll 8
    for (int j = 0; j < Nb; ++j)
      t[j] = T.td[0][byte_of(s[j], 0)] ^ T.td[1][byte_of(s[(j + Nb - C1) % Nb], 1)] ^
             T.td[2][byte_of(s[(j + Nb - C2) % Nb], 2)] ^ T.td[3][byte_of(s[(j + Nb - C3) % Nb], 3)] ^ rk[j];
    std::memcpy(s, t, sizeof s);
  }
  rk = c->decKeys;
  for (int j = 0; j < Nb; ++j)
    store_le32(out + 4 * j, word(T.inv[byte_of(s[j], 0)], T.inv[byte_of(s[(j + Nb - C1) % Nb], 1)],
                                 T.inv[byte_of(s[(j + Nb - C2) % Nb], 2)], T.inv[byte_of(s[(j + Nb - C3) % Nb], 3)]) ^
                                rk[j]);
}

template <int Nb>
int ecb(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length, bool encrypt) {
  constexpr int B = 4 * Nb;
  for (int32_t at = 0; at < length; at += B) {
    if (encrypt)
      encrypt_block<Nb>(c, in + at, out + at);
    else
      decrypt_block<Nb>(c, in + at, out + at);
  }
  return 0;
}

template <int Nb>
int cbc_encrypt(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length) {
  constexpr int B = 4 * Nb;
  uint8_t chain[B];
  std::memcpy(chain, c->iv, B);
  for (int32_t at = 0; at < length; at += B) {
    for (int i = 0; i < B; ++i) chain[i] ^= in[at + i];
    encrypt_block<Nb>(c, chain, out + at);
    std::memcpy(chain, out + at, B);
  }
  return 0;
}

// Keeps the ciphertext block before writing, so input and output may also be one buffer.
template <int Nb>
int cbc_decrypt(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length) {
  constexpr int B = 4 * Nb;
  uint8_t chain[B], next[B], plain[B];
  std::memcpy(chain, c->iv, B);
  for (int32_t at = 0; at < length; at += B) {
    std::memcpy(next, in + at, B);
    decrypt_block<Nb>(c, next, plain);
    for (int i = 0; i < B; ++i) out[at + i] = plain[i] ^ chain[i];
    std::memcpy(chain, next, B);
  }
  return 0;
}

template <int Nb>
int cfb(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length, bool encrypt) {
  constexpr int B = 4 * Nb;
  const int s = c->feedback >= 1 && c->feedback <= B ? c->feedback : 1;
  uint8_t reg[B], stream[B], cipher[B];
  std::memcpy(reg, c->iv, B);
  int32_t at = 0;
  for (; length - at >= s; at += s) {
    encrypt_block<Nb>(c, reg, stream);
    for (int i = 0; i < s; ++i) {
      uint8_t x = in[at + i];
      out[at + i] = x ^ stream[i];
      cipher[i] = encrypt ? out[at + i] : x;
    }
    std::memmove(reg, reg + s, B - s);
    std::memcpy(reg + B - s, cipher, s);
  }
  if (at < length) {
    encrypt_block<Nb>(c, reg, stream);
    for (int i = 0; at + i < length; ++i) out[at + i] = in[at + i] ^ stream[i];
  }
  return 0;
}

int block_columns(int32_t mode) {
  switch (mode & 0x0F) {
    case 1: return 4;
    case 2: return 6;
    case 3: return 8;
  }
  return 0;
}

bool known_mode(int32_t mode) {
  int chaining = mode >> 4;
  return block_columns(mode) != 0 && chaining >= 0 && chaining <= 2 && (mode & ~0x3F) == 0;
}

}  // namespace

aescipher::~aescipher() {
  explicit_bzero(iv, sizeof iv);
  explicit_bzero(encKeys, sizeof encKeys);
  explicit_bzero(decKeys, sizeof decKeys);
}

std::unique_ptr<aescipher> alloc_aescipher(int32_t mode) {
  if (!known_mode(mode)) return nullptr;
  std::unique_ptr<aescipher> c(new (std::nothrow) aescipher);
  if (!c) return nullptr;
  c->mode = mode;
  c->blockBits = 32 * block_columns(mode);
  return c;
}

void free_aescipher(std::unique_ptr<aescipher>& cipher) { cipher.reset(); }

uint32_t SubRotWord(uint32_t w, int rotate) {
  if (rotate == 1) w = (w >> 8) | (w << 24);
  return word(T.sbox[byte_of(w, 0)], T.sbox[byte_of(w, 1)], T.sbox[byte_of(w, 2)], T.sbox[byte_of(w, 3)]);
}

int Cipher_KeyExpansion(aescipher* c, const uint8_t* key) {
  const int nb = c->blockBits / 32, nk = c->keyBits / 32;
  const int total = (c->rounds + 1) * nb;
  uint32_t* w = c->encKeys;
  for (int i = 0; i < nk; ++i) w[i] = load_le32(key + 4 * i);
  for (int i = nk; i < total; ++i) {
    uint32_t temp = w[i - 1];
    if (i % nk == 0)
      temp = SubRotWord(temp, 1) ^ T.rcon[i / nk - 1];
    else if (nk == 8 && i % nk == 4)
      temp = SubRotWord(temp, 0);
    w[i] = w[i - nk] ^ temp;
  }
  // The equivalent inverse cipher's schedule: InvMixColumns on every inner round key.
  std::memcpy(c->decKeys, c->encKeys, sizeof c->decKeys);
  for (int i = nb; i < c->rounds * nb; ++i) {
    uint32_t k = c->encKeys[i];
    c->decKeys[i] = T.u[0][byte_of(k, 0)] ^ T.u[1][byte_of(k, 1)] ^ T.u[2][byte_of(k, 2)] ^ T.u[3][byte_of(k, 3)];
  }
  return 0;
}

int Cipher_SetCipherKey(aescipher* c, const uint8_t* key, int32_t keyBits) {
  if (!c || !key || (keyBits != 128 && keyBits != 192 && keyBits != 256)) return -1;
  c->keyBits = keyBits;
  c->rounds = (c->blockBits > keyBits ? c->blockBits : keyBits) / 32 + 6;
  return Cipher_KeyExpansion(c, key);
}

int Cipher_SetIniVector(aescipher* c, const uint8_t* iv) {
  if (!c || !iv) return -1;
  std::memcpy(c->iv, iv, static_cast<size_t>(c->blockBits / 8));
  return 0;
}

int Cipher_SetFeedbackSize(aescipher* c, int32_t bytes) {
  c->feedback = bytes;
  return 0;
}

void Cipher_Encrypt_RIJ128(const aescipher* c, const uint8_t* in, uint8_t* out) { encrypt_block<4>(c, in, out); }
void Cipher_Encrypt_RIJ192(const aescipher* c, const uint8_t* in, uint8_t* out) { encrypt_block<6>(c, in, out); }
void Cipher_Encrypt_RIJ256(const aescipher* c, const uint8_t* in, uint8_t* out) { encrypt_block<8>(c, in, out); }
void Cipher_Decrypt_RIJ128(const aescipher* c, const uint8_t* in, uint8_t* out) { decrypt_block<4>(c, in, out); }
void Cipher_Decrypt_RIJ192(const aescipher* c, const uint8_t* in, uint8_t* out) { decrypt_block<6>(c, in, out); }
void Cipher_Decrypt_RIJ256(const aescipher* c, const uint8_t* in, uint8_t* out) { decrypt_block<8>(c, in, out); }

int Cipher_EncryptCBC128(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t n) { return cbc_encrypt<4>(c, in, out, n); }
int Cipher_DecryptCBC128(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t n) { return cbc_decrypt<4>(c, in, out, n); }
int Cipher_EncryptCBC192(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t n) { return cbc_encrypt<6>(c, in, out, n); }
int Cipher_DecryptCBC192(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t n) { return cbc_decrypt<6>(c, in, out, n); }
int Cipher_EncryptCBC256(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t n) { return cbc_encrypt<8>(c, in, out, n); }
int Cipher_DecryptCBC256(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t n) { return cbc_decrypt<8>(c, in, out, n); }
int Cipher_EncryptCFB128(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t n) { return cfb<4>(c, in, out, n, true); }
int Cipher_DecryptCFB128(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t n) { return cfb<4>(c, in, out, n, false); }
int Cipher_EncryptCFB192(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t n) { return cfb<6>(c, in, out, n, true); }
int Cipher_DecryptCFB192(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t n) { return cfb<6>(c, in, out, n, false); }
int Cipher_EncryptCFB256(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t n) { return cfb<8>(c, in, out, n, true); }
int Cipher_DecryptCFB256(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t n) { return cfb<8>(c, in, out, n, false); }
int Cipher_EncryptECB128(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t n) { return ecb<4>(c, in, out, n, true); }
int Cipher_DecryptECB128(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t n) { return ecb<4>(c, in, out, n, false); }
int Cipher_EncryptECB192(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t n) { return ecb<6>(c, in, out, n, true); }
int Cipher_DecryptECB192(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t n) { return ecb<6>(c, in, out, n, false); }
int Cipher_EncryptECB256(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t n) { return ecb<8>(c, in, out, n, true); }
int Cipher_DecryptECB256(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t n) { return ecb<8>(c, in, out, n, false); }

namespace {
using ModeFn = int (*)(const aescipher*, const uint8_t*, uint8_t*, int32_t);
struct ModeEntry {
  int32_t mode;
  ModeFn encrypt, decrypt;
};
constexpr ModeEntry kModes[] = {
    {kCBC128, Cipher_EncryptCBC128, Cipher_DecryptCBC128}, {kCBC192, Cipher_EncryptCBC192, Cipher_DecryptCBC192},
    {kCBC256, Cipher_EncryptCBC256, Cipher_DecryptCBC256}, {kCFB128, Cipher_EncryptCFB128, Cipher_DecryptCFB128},
    {kCFB192, Cipher_EncryptCFB192, Cipher_DecryptCFB192}, {kCFB256, Cipher_EncryptCFB256, Cipher_DecryptCFB256},
    {kECB128, Cipher_EncryptECB128, Cipher_DecryptECB128}, {kECB192, Cipher_EncryptECB192, Cipher_DecryptECB192},
    {kECB256, Cipher_EncryptECB256, Cipher_DecryptECB256},
};
const ModeEntry* mode_entry(const aescipher* c) {
  for (const auto& m : kModes)
    if (c && m.mode == c->mode) return &m;
  return nullptr;
}
}  // namespace

int Cipher_Encrypt(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length) {
  const ModeEntry* m = mode_entry(c);
  if (!m) return -1;
  return length > 0 ? m->encrypt(c, in, out, length) : 0;
}

int Cipher_Decrypt(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length) {
  const ModeEntry* m = mode_entry(c);
  if (!m) return -1;
  return length > 0 ? m->decrypt(c, in, out, length) : 0;
}

}  // namespace velmor
