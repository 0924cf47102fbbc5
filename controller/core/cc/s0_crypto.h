// S0 keys and cryptography of one module record: AES-128 (mbed TLS), the random draws, the network
// key and the keys derived from it, the CBC-MAC and the OFB payload cipher. The key fields are
// written under the module's S0 key lock and read as a copy, so a key change never meets a
// half-read key. None of these functions logs key material.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cc/s0_state.h"

struct RFDongle;

// AES-128-ECB of one block. 1, or 0 when the library refused the key.
int S0AesEncrypt(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]);

// Random draws, each on a fresh CTR-DRBG seeded from a fresh entropy collector.
// Simple draw: 16 bytes drawn seed + 1 times (seed 255 counts as 254), the last draw kept.
int DV_GetSimpleRNGData(uint8_t seed, uint8_t out[16]);
// Half draw: one draw of n / 2 bytes.
int DV_GetHalfRNGData(uint8_t* out, size_t n);
// Per-record generator update (state of 16 bytes) and the nonce it gives.
void DV_PRNGUpdate(uint8_t state[16]);
void DV_PRNGNonce(uint8_t state[16], uint8_t nonce[8]);

// Keys: set-up of a module record's S0 state, and loading its network key (a new one is made when
// the stored one is unusable).
void InitDravonAES(RFDongle* module);
void LoadNetworkKey(RFDongle* module, int reason);
int CheckNetworkKeyValid(RFDongle* module);
void CreateNewNetworkKey(RFDongle* module);
void UpdateAuthAndEncKey(RFDongle* module);
// Replaces the network key; 1 when it differs from the previous one (derived keys then follow).
int S0SetNetworkKey(RFDongle* module, const uint8_t key[16]);
// A consistent copy of the module's keys.
S0Keys S0CopyKeys(RFDongle* module);
// Back to no key, empty nonce lists and a closed window (module set-up, tests).
void ResetS0State(RFDongle* module);

// IV-and-header: sender nonce (8), receiver nonce (8), command, source, destination, length.
constexpr size_t kS0IvHeaderSize = 20;
constexpr size_t kS0MacSize = 8;
// CBC-MAC over IV, header and data under the authentication key (inclusion: the all-zero key's).
int AES_CBCMAC(RFDongle* module, const uint8_t ivHeader[kS0IvHeaderSize], const uint8_t* data, size_t length,
               uint8_t out[16], int inclusion);
// The first 8 MAC bytes written at data + length + 1 (behind the receiver nonce identifier).
int MakeAuthTag(RFDongle* module, const uint8_t ivHeader[kS0IvHeaderSize], uint8_t* data, size_t length,
                int inclusion);
// 1 when the 8 bytes at data + length + 1 are the MAC, else 0 (compared in constant time).
int VerifyAuthTag(RFDongle* module, const uint8_t ivHeader[kS0IvHeaderSize], const uint8_t* data, size_t length,
                  int inclusion);
// AES-OFB in place with the record's IV under the encryption key; both directions.
int DecryptPayload(RFDongle* module, const NonceRecord* nonce, uint8_t* data, size_t length, int inclusion);
