// S0 nonce lists of a module record: the decrypt list holds the nonces the gateway gave to nodes
// (with a kept first frame of a two-frame message), the encrypt list the nonces nodes gave the
// gateway (with the gateway's own sender half). One record per node and list, each list behind its
// own lock; records live 100 ticks of 100 ms unless refreshed or removed.
#pragma once

#include <cstdint>

#include "cc/s0_state.h"

struct RFDongle;

constexpr uint8_t kNonceLifetimeTicks = 100;

// Empties both lists.
void InitNonceList(RFDongle* module);
// A fresh nonce for the node, stored in its record (created when missing); 1, or 0 without one.
int GetSecurityDecryptNewNonce(RFDongle* module, uint8_t nodeId, uint8_t out[8]);
int GetSecurityEncryptNewNonce(RFDongle* module, uint8_t nodeId, uint8_t out[8]);
// Stores the receiver nonce of a node's Nonce Report; 1, or 0.
int SaveSecurityEncryptNewNonce(RFDongle* module, uint8_t nodeId, const uint8_t nonce[8]);
// The node's record; the caller holds list.lock for as long as it uses it.
NonceRecord* CommonGetNoncePointByNode(NonceList& list, uint8_t nodeId);
// Removes the node's record (the last one with that node).
void RemoveNonceByNode(NonceList& list, uint8_t nodeId);
// One expiry pass over a list (every 100 ms tick).
void RemoveExpireNonce(NonceList& list);
// Drops the nonce a node gave the gateway, once used.
void RemoveEncryptNonce(RFDongle* module, uint8_t nodeId);
