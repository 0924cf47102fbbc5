// The kit's table-driven Rijndael: 128-, 192- and 256-bit blocks and keys in ECB, CBC and CFB.
// Mode 1 (CBC, 128-bit block) with a 128-bit key is AES-128-CBC. A keyed context is only read
// while encrypting or decrypting, so several threads may share it.
#pragma once

#include <cstdint>
#include <memory>

namespace velmor {

// High four bits the chaining, low four the block size.
enum CipherMode : int32_t {
  kCBC128 = 1, kCBC192 = 2, kCBC256 = 3,
  kCFB128 = 17, kCFB192 = 18, kCFB256 = 19,
  kECB128 = 33, kECB192 = 34, kECB256 = 35,
};

struct aescipher {
  aescipher() = default;
  aescipher(const aescipher&) = delete;
  aescipher& operator=(const aescipher&) = delete;
  ~aescipher();  // wipes the IV and the key schedules

  int32_t mode = 0;
  int32_t blockBits = 0;
  int32_t keyBits = 0;
  int32_t feedback = 1;  // CFB bytes per step
  int32_t rounds = 0;
  uint8_t iv[32] = {};
  uint32_t encKeys[120] = {};
  uint32_t decKeys[120] = {};
};

// None for a mode that is not one of the nine, or when memory is short.
std::unique_ptr<aescipher> alloc_aescipher(int32_t mode);
void free_aescipher(std::unique_ptr<aescipher>& cipher);
// -1 (nothing changed) for a missing key or a size other than 128, 192 or 256 bits.
int Cipher_SetCipherKey(aescipher* c, const uint8_t* key, int32_t keyBits);
int Cipher_SetIniVector(aescipher* c, const uint8_t* iv);
int Cipher_SetFeedbackSize(aescipher* c, int32_t bytes);
// Whole blocks for ECB and CBC (a partial last block is read and written whole); exactly `length`
// bytes for CFB. Every call starts from the stored IV. -1 for an unknown mode.
int Cipher_Encrypt(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length);
int Cipher_Decrypt(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length);

int Cipher_EncryptCBC128(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length);
int Cipher_DecryptCBC128(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length);
int Cipher_EncryptCBC192(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length);
int Cipher_DecryptCBC192(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length);
int Cipher_EncryptCBC256(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length);
int Cipher_DecryptCBC256(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length);
int Cipher_EncryptCFB128(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length);
int Cipher_DecryptCFB128(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length);
int Cipher_EncryptCFB192(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length);
int Cipher_DecryptCFB192(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length);
int Cipher_EncryptCFB256(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length);
int Cipher_DecryptCFB256(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length);
int Cipher_EncryptECB128(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length);
int Cipher_DecryptECB128(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length);
int Cipher_EncryptECB192(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length);
int Cipher_DecryptECB192(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length);
int Cipher_EncryptECB256(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length);
int Cipher_DecryptECB256(const aescipher* c, const uint8_t* in, uint8_t* out, int32_t length);

void Cipher_Encrypt_RIJ128(const aescipher* c, const uint8_t* in, uint8_t* out);
void Cipher_Encrypt_RIJ192(const aescipher* c, const uint8_t* in, uint8_t* out);
void Cipher_Encrypt_RIJ256(const aescipher* c, const uint8_t* in, uint8_t* out);
void Cipher_Decrypt_RIJ128(const aescipher* c, const uint8_t* in, uint8_t* out);
void Cipher_Decrypt_RIJ192(const aescipher* c, const uint8_t* in, uint8_t* out);
void Cipher_Decrypt_RIJ256(const aescipher* c, const uint8_t* in, uint8_t* out);

int Cipher_KeyExpansion(aescipher* c, const uint8_t* key);
// With rotate 1 the bytes (a0, a1, a2, a3) become (a1, a2, a3, a0) first; then each goes through
// the S-box.
uint32_t SubRotWord(uint32_t word, int rotate);

}  // namespace velmor
