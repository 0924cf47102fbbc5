// S0 keys and cryptography on mbed TLS: AES-128 blocks, the CTR-DRBG draws, the network key and its
// derived keys, CBC-MAC and OFB. Any thread: the keys are copied out under the module's key lock,
// and every draw has its own generator, so nothing here shares state between callers. Cost: a
// simple draw seeds a generator and takes up to 255 outputs; a nonce takes two simple draws.
#include "cc/s0_crypto.h"

#include <mbedtls/aes.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/platform_util.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "cc/s0_nonces.h"
#include "dravonlog.h"
#include "model/records.h"

namespace {

// Personalisation texts of the three generators (key creation, half draw, 16-byte draws).
constexpr char kKeyPers[] = "dvs0-netkey!";       // 12 characters
constexpr char kHalfPers[] = "dvs0-halfdraw";     // 13
constexpr char kSimplePers[] = "dvs0-simpledraw";  // 15
static_assert(sizeof kKeyPers == 13 && sizeof kHalfPers == 14 && sizeof kSimplePers == 16, "text lengths");

// One CTR-DRBG seeded from its own entropy collector; freed (and wiped by the library) on exit.
class Drbg {
 public:
  explicit Drbg(const char* pers) {
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&drbg_);
    ok_ = mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_, reinterpret_cast<const unsigned char*>(pers),
                                strlen(pers)) == 0;
  }
  ~Drbg() {
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropy_);
  }
  Drbg(const Drbg&) = delete;
  Drbg& operator=(const Drbg&) = delete;
  bool draw(uint8_t* out, size_t n) { return ok_ && mbedtls_ctr_drbg_random(&drbg_, out, n) == 0; }

 private:
  mbedtls_entropy_context entropy_;
  mbedtls_ctr_drbg_context drbg_;
  bool ok_ = false;
};

// The sixteen 0x55 and 0xAA blocks the authentication and encryption keys are made from.
void Derive(const uint8_t key[16], uint8_t auth[16], uint8_t enc[16]) {
  uint8_t block[16];
  memset(block, 0x55, sizeof block);
  S0AesEncrypt(key, block, auth);
  memset(block, 0xAA, sizeof block);
  S0AesEncrypt(key, block, enc);
}

bool AnyNonZero(const uint8_t* b, size_t n) {
  uint8_t acc = 0;
  for (size_t i = 0; i < n; ++i) acc |= b[i];
  return acc != 0;
}

// Derives the four keys from the module's network key; the caller holds the key lock.
void DeriveLocked(RFDongle* m) {
  S0Keys& k = m->s0.keys;
  memcpy(k.networkKey, m->networkKey, sizeof k.networkKey);
  Derive(k.networkKey, k.authKey, k.encKey);
  const uint8_t zero[16] = {};
  Derive(zero, k.inclusionAuthKey, k.inclusionEncKey);
}

}  // namespace

int S0AesEncrypt(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
  mbedtls_aes_context ctx;
  mbedtls_aes_init(&ctx);
  const int ok = mbedtls_aes_setkey_enc(&ctx, key, 128) == 0 &&
                 mbedtls_aes_crypt_ecb(&ctx, MBEDTLS_AES_ENCRYPT, in, out) == 0;
  mbedtls_aes_free(&ctx);
  return ok ? 1 : 0;
}

int DV_GetSimpleRNGData(uint8_t seed, uint8_t out[16]) {
  DRAVON_LOG(2, TAG_CORE, "enter %s\n", __func__);
  if (seed == 255) seed = 254;
  // The seed is a byte of a generator's state: its value stays out of the log.
  DRAVON_LOG(2, TAG_CORE, "DV_GetSimpleRNGData seed:*\n");
  Drbg drbg(kSimplePers);
  for (int i = 0; i <= seed; ++i)
    if (!drbg.draw(out, 16)) return 0;
  return 1;
}

int DV_GetHalfRNGData(uint8_t* out, size_t n) {
  Drbg drbg(kHalfPers);
  return drbg.draw(out, n / 2) ? 1 : 0;
}

void DV_PRNGUpdate(uint8_t s[16]) {
  uint8_t h[16], k[16] = {}, e[16], x[16];
  DV_GetSimpleRNGData(s[0], h);
  // The key's first half is a half draw; its second half another one.
  DV_GetHalfRNGData(k, sizeof k);
  DV_GetHalfRNGData(k + 8, sizeof k);
  S0AesEncrypt(k, h, e);
  for (int i = 0; i < 16; ++i) s[i] = static_cast<uint8_t>(s[i] ^ e[i] ^ h[i]);
  DV_GetSimpleRNGData(s[0], x);
  uint8_t next[16];
  S0AesEncrypt(s, x, next);
  memcpy(s, next, 16);
  mbedtls_platform_zeroize(k, sizeof k);
  mbedtls_platform_zeroize(next, sizeof next);
}

void DV_PRNGNonce(uint8_t s[16], uint8_t nonce[8]) {
  uint8_t x[16], block[16];
  DV_GetSimpleRNGData(s[0], x);
  S0AesEncrypt(s, x, block);
  memcpy(nonce, block, 8);
  DV_GetSimpleRNGData(s[0], x);
  S0AesEncrypt(s, x, block);
  memcpy(s, block, 16);
  mbedtls_platform_zeroize(block, sizeof block);
}

int CheckNetworkKeyValid(RFDongle* m) {
  if (!m) {
    DRAVON_LOG(6, TAG_CORE, "%s dongle is NULL.\n", __func__);
    return 0;
  }
  std::lock_guard<std::mutex> g(m->s0.keyLock);
  const int valid = AnyNonZero(m->networkKey, sizeof m->networkKey) ? 1 : 0;
  m->s0.keys.networkKeyValid = static_cast<uint8_t>(valid);
  return valid;
}

void CreateNewNetworkKey(RFDongle* m) {
  if (!m) {
    DRAVON_LOG(6, TAG_CORE, "%s dongle is NULL.\n", __func__);
    return;
  }
  uint8_t key[16] = {};
  // A draw of sixteen zero bytes is drawn again: an all-zero key is no key.
  for (int attempt = 0; attempt < 4 && !AnyNonZero(key, sizeof key); ++attempt) {
    Drbg drbg(kKeyPers);
    uint8_t r = 0;
    if (!drbg.draw(&r, 1)) continue;
    if (r == 255) r = 254;
    for (int i = 0; i <= r; ++i)
      if (!drbg.draw(key, sizeof key)) break;
  }
  if (!AnyNonZero(key, sizeof key)) {
    DRAVON_LOG(6, TAG_CORE, "%s no random source, key not created.\n", __func__);
    return;
  }
  std::lock_guard<std::mutex> g(m->s0.keyLock);
  memcpy(m->networkKey, key, sizeof key);
  m->s0.keys.networkKeyValid = 1;
  DeriveLocked(m);  // no reader ever meets the new key beside the old derived keys
  mbedtls_platform_zeroize(key, sizeof key);
}

void UpdateAuthAndEncKey(RFDongle* m) {
  if (!m) {
    DRAVON_LOG(6, TAG_CORE, "%s dongle is NULL.\n", __func__);
    return;
  }
  std::lock_guard<std::mutex> g(m->s0.keyLock);
  DeriveLocked(m);
}

int S0SetNetworkKey(RFDongle* m, const uint8_t key[16]) {
  std::lock_guard<std::mutex> g(m->s0.keyLock);
  if (memcmp(m->networkKey, key, sizeof m->networkKey) == 0) return 0;
  memcpy(m->networkKey, key, sizeof m->networkKey);
  m->s0.keys.networkKeyValid = AnyNonZero(key, 16) ? 1 : 0;
  DeriveLocked(m);
  return 1;
}

S0Keys S0CopyKeys(RFDongle* m) {
  std::lock_guard<std::mutex> g(m->s0.keyLock);
  S0Keys k = m->s0.keys;
  memcpy(k.networkKey, m->networkKey, sizeof k.networkKey);  // the stored key, as it stands
  return k;
}

void ResetS0State(RFDongle* m) {
  {
    std::lock_guard<std::mutex> g(m->s0.keyLock);
    mbedtls_platform_zeroize(&m->s0.keys, sizeof m->s0.keys);
  }
  InitNonceList(m);
  m->s0.learnWindowOpen = false;
  m->s0.learnWindowTicks = -1;
  m->s0.includingNode = 0;
}

void InitDravonAES(RFDongle* m) {
  if (!m) {
    DRAVON_LOG(6, TAG_CORE, "%s dongle is NULL.\n", __func__);
    return;
  }
  LoadNetworkKey(m, 0);
  InitNonceList(m);
}

void LoadNetworkKey(RFDongle* m, int reason) {
  if (!m) {
    DRAVON_LOG(6, TAG_CORE, "%s dongle is NULL.\n", __func__);
    return;
  }
  DRAVON_LOG(2, TAG_CORE, "%s reason:%d\n", __func__, reason);
  if (!CheckNetworkKeyValid(m)) CreateNewNetworkKey(m);
  UpdateAuthAndEncKey(m);
}

int AES_CBCMAC(RFDongle* m, const uint8_t ivHeader[kS0IvHeaderSize], const uint8_t* data, size_t length,
               uint8_t out[16], int inclusion) {
  if (!m || !ivHeader || (!data && length)) return 0;
  DRAVON_LOG(2, TAG_CORE, inclusion ? "use inclusionAuthorizeKey:\n" : "use AuthorizeKey:\n");
  S0Keys k = S0CopyKeys(m);
  const uint8_t* key = inclusion ? k.inclusionAuthKey : k.authKey;
  uint8_t state[16];
  S0AesEncrypt(key, ivHeader, state);
  // The header's four bytes and the data follow the IV block, zero-padded to whole blocks.
  const size_t total = 4 + length;
  for (size_t pos = 0; pos < total; pos += 16) {
    for (size_t i = 0; i < 16 && pos + i < total; ++i) {
      const size_t at = pos + i;
      state[i] ^= at < 4 ? ivHeader[16 + at] : data[at - 4];
    }
    uint8_t next[16];
    S0AesEncrypt(key, state, next);
    memcpy(state, next, 16);
  }
  memcpy(out, state, 16);
  mbedtls_platform_zeroize(&k, sizeof k);
  return 1;
}

int MakeAuthTag(RFDongle* m, const uint8_t ivHeader[kS0IvHeaderSize], uint8_t* data, size_t length, int inclusion) {
  uint8_t mac[16];
  if (!AES_CBCMAC(m, ivHeader, data, length, mac, inclusion)) return 0;
  memcpy(data + length + 1, mac, kS0MacSize);
  return 1;
}

int VerifyAuthTag(RFDongle* m, const uint8_t ivHeader[kS0IvHeaderSize], const uint8_t* data, size_t length,
                  int inclusion) {
  uint8_t mac[16];
  if (!AES_CBCMAC(m, ivHeader, data, length, mac, inclusion)) return 0;
  uint8_t diff = 0;
  for (size_t i = 0; i < kS0MacSize; ++i) diff |= static_cast<uint8_t>(mac[i] ^ data[length + 1 + i]);
  return diff == 0 ? 1 : 0;
}

int DecryptPayload(RFDongle* m, const NonceRecord* nonce, uint8_t* data, size_t length, int inclusion) {
  if (!m || !nonce || (!data && length)) return 0;
  if (length == 0) return 1;
  DRAVON_LOG(2, TAG_CORE, inclusion ? "use inclusionEncryptKey\n" : "use EncryptKey\n");
  S0Keys k = S0CopyKeys(m);
  const uint8_t* key = inclusion ? k.inclusionEncKey : k.encKey;
  uint8_t block[16];
  memcpy(block, nonce->iv, 16);
  for (size_t pos = 0; pos < length; pos += 16) {
    uint8_t next[16];
    S0AesEncrypt(key, block, next);
    memcpy(block, next, 16);
    for (size_t i = 0; i < 16 && pos + i < length; ++i) data[pos + i] ^= block[i];
  }
  mbedtls_platform_zeroize(&k, sizeof k);
  mbedtls_platform_zeroize(block, sizeof block);
  return 1;
}
