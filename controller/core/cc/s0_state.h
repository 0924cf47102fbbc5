// S0 state of one module record: the derived keys (the network key itself is a stored field of the
// record), the two nonce lists with a lock each, the state of a secure inclusion made by the gateway
// and the window in which the gateway, being included, takes a Network Key Set.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>

// One node's nonce in one list. Fields at the sizes of the record the S0 code keeps per node.
struct NonceRecord {
  uint8_t lifetime = 0;        // 100 ms ticks left; 100 when the record gets a new nonce
  uint8_t nodeId = 0;
  uint8_t ownNonce[8] = {};    // decrypt list: given to the node; encrypt list: the sender half of the IV
  uint8_t peerNonce[8] = {};   // encrypt list: the receiver nonce of the node's Nonce Report
  uint8_t generator[16] = {};  // per-record generator state
  uint8_t iv[16] = {};         // sender nonce, receiver nonce
  uint8_t macHeader[4] = {};   // command, source, destination, length of the encrypted part
  uint8_t splitSource = 0;     // decrypt list: node of a kept first frame (0: none)
  uint8_t splitSequence = 0;
  uint8_t splitLength = 0;
  uint8_t splitBuffer[100] = {};
  // A nonce serves one frame: own (decrypt list) or peer (encrypt list) nonce not used yet.
  bool nonceLive = false;
};

// One nonce list and its lock; every find, create, refresh, removal and expiry pass takes it.
struct NonceList {
  std::mutex lock;
  std::list<NonceRecord> records;
};

// The keys derived from the network key and from the all-zero key (the inclusion keys).
struct S0Keys {
  uint8_t networkKey[16] = {};
  uint8_t authKey[16] = {};
  uint8_t encKey[16] = {};
  uint8_t inclusionAuthKey[16] = {};
  uint8_t inclusionEncKey[16] = {};
  uint8_t networkKeyValid = 0;
};

struct S0State {
  // Guards the module's networkKey field and `keys`: written at set-up, on an accepted Network
  // Key Set and by a factory reset, read as a copy by every encryption and decryption.
  std::mutex keyLock;
  S0Keys keys;
  NonceList encryptNonceList, decryptNonceList;
  // The gateway being included: the window opens with learn mode and closes 10 s (100 ticks)
  // after learn mode ended, or with the first accepted key; includingNode is the node whose
  // Security Scheme Get the gateway answered in it (0: none yet).
  std::atomic<bool> learnWindowOpen{false};
  std::atomic<int> learnWindowTicks{-1};  // -1: learn mode runs (no countdown)
  std::atomic<uint8_t> includingNode{0};
};
