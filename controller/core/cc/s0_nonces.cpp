// S0 nonce lists: creation with the per-record generator, refresh, removal and expiry. Threads: the
// timer (expiry), the serial thread (Nonce Get and Report, decryption) and the senders; each list's
// lock is held for a whole find-and-change, including the draws of a new nonce (up to a few
// milliseconds), so a record is never seen half written.
#include "cc/s0_nonces.h"

#include <mbedtls/platform_util.h>

#include <cstring>
#include <mutex>

#include "cc/s0_crypto.h"
#include "dravonlog.h"
#include "model/records.h"

namespace {

NonceRecord& FindOrCreate(NonceList& list, uint8_t nodeId) {
  if (NonceRecord* r = CommonGetNoncePointByNode(list, nodeId)) return *r;
  list.records.emplace_back();
  NonceRecord& r = list.records.back();
  r.nodeId = nodeId;
  DV_PRNGUpdate(r.generator);
  return r;
}

void Wipe(NonceRecord& r) { mbedtls_platform_zeroize(&r, sizeof r); }

void Clear(NonceList& list) {
  std::lock_guard<std::mutex> g(list.lock);
  for (auto& r : list.records) Wipe(r);
  list.records.clear();
}

// A new own nonce in the node's record: its own-nonce field and the IV's first half.
int NewNonce(NonceList& list, uint8_t nodeId, uint8_t out[8], bool live) {
  std::lock_guard<std::mutex> g(list.lock);
  NonceRecord& r = FindOrCreate(list, nodeId);
  DV_PRNGNonce(r.generator, r.ownNonce);
  memcpy(out, r.ownNonce, 8);
  memcpy(r.iv, r.ownNonce, 8);
  r.lifetime = kNonceLifetimeTicks;
  r.nodeId = nodeId;
  if (live) r.nonceLive = true;
  return 1;
}

}  // namespace

void InitNonceList(RFDongle* m) {
  if (!m) {
    DRAVON_LOG(6, TAG_CORE, "%s dongle is NULL.\n", __func__);
    return;
  }
  Clear(m->s0.decryptNonceList);
  Clear(m->s0.encryptNonceList);
}

int GetSecurityDecryptNewNonce(RFDongle* m, uint8_t nodeId, uint8_t out[8]) {
  if (!m || !out) return 0;
  return NewNonce(m->s0.decryptNonceList, nodeId, out, true);
}

int GetSecurityEncryptNewNonce(RFDongle* m, uint8_t nodeId, uint8_t out[8]) {
  if (!m || !out) return 0;
  return NewNonce(m->s0.encryptNonceList, nodeId, out, false);
}

int SaveSecurityEncryptNewNonce(RFDongle* m, uint8_t nodeId, const uint8_t nonce[8]) {
  if (!m) {
    DRAVON_LOG(6, TAG_CORE, "leave %s dongle is NULL.\n", __func__);
    return 0;
  }
  NonceList& list = m->s0.encryptNonceList;
  std::lock_guard<std::mutex> g(list.lock);
  NonceRecord& r = FindOrCreate(list, nodeId);
  r.nodeId = nodeId;
  memcpy(r.peerNonce, nonce, 8);
  r.lifetime = kNonceLifetimeTicks;
  r.nonceLive = true;
  return 1;
}

NonceRecord* CommonGetNoncePointByNode(NonceList& list, uint8_t nodeId) {
  for (auto& r : list.records)
    if (r.nodeId == nodeId) return &r;
  return nullptr;
}

void RemoveNonceByNode(NonceList& list, uint8_t nodeId) {
  std::lock_guard<std::mutex> g(list.lock);
  for (auto it = list.records.end(); it != list.records.begin();) {
    --it;
    if (it->nodeId == nodeId) {
      Wipe(*it);
      list.records.erase(it);
      return;
    }
  }
}

void RemoveExpireNonce(NonceList& list) {
  std::lock_guard<std::mutex> g(list.lock);
  for (auto it = list.records.end(); it != list.records.begin();) {
    --it;
    if (it->lifetime == 0 || --it->lifetime == 0) {
      DRAVON_LOG(2, TAG_CORE, "%s Remove Nonce nid:%d\n", __func__, it->nodeId);
      Wipe(*it);
      it = list.records.erase(it);
    }
  }
}

void RemoveEncryptNonce(RFDongle* m, uint8_t nodeId) {
  if (m) RemoveNonceByNode(m->s0.encryptNonceList, nodeId);
}
