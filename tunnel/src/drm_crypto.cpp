// Diffie-Hellman key agreement of the tunnel set-up. The generator's two words are shared by all
// loop threads; they are atomics, and a lost update between threads only mixes differently.
#include "drm_crypto.h"

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "dravon/clock.h"

namespace velmor {
namespace {

std::atomic<uint32_t> shift_word{0x2545F491u};
std::atomic<uint32_t> state_word{0x9E3779B9u};

int64_t mulmod(int64_t x, int64_t y, int64_t m) {
  return static_cast<int64_t>(static_cast<uint64_t>(x) * static_cast<uint64_t>(y)) % m;
}

int64_t draw_exponent() {
  int64_t e;
  do {
    e = NextRandom64() & 0x7FFFFFFF;
  } while (e == 0);
  return e;
}

void draw_primes(CDrmCrypto* c) {
  int64_t first = CreatePrime(), second = CreatePrime();
  c->G = second < first ? second : first;
  c->P = second < first ? first : second;
}

}  // namespace

void init_CDrmCrypto(CDrmCrypto* c) { *c = CDrmCrypto{}; }
void clear_CDrmCrypto(CDrmCrypto* c) { *c = CDrmCrypto{}; }
bool KeyBeenCreated_CDrmCrypto(const CDrmCrypto* c) { return c->G != 0 && c->P != 0; }

int CreateKeys_CDrmCrypto(CDrmCrypto* c, int64_t* G, int64_t* P) {
  if (!KeyBeenCreated_CDrmCrypto(c)) draw_primes(c);
  *G = c->G;
  *P = c->P;
  return 0;
}

int CreateFixedKeys_CDrmCrypto(CDrmCrypto* c, int64_t* G, int64_t* P, int64_t fixedG, int64_t fixedP) {
  int64_t small = fixedP < fixedG ? fixedP : fixedG, large = fixedP < fixedG ? fixedG : fixedP;
  if (fixedG != 0 && fixedP != 0 && large >= 2) {
    c->G = small;
    c->P = large;
  } else {
    draw_primes(c);
  }
  *G = c->G;
  *P = c->P;
  return 0;
}

int CreateSenderInterKey_CDrmCrypto(CDrmCrypto* c, int64_t* A) {
  c->a = draw_exponent();
  c->A = PowMod(c->G, c->a, c->P);
  *A = c->A;
  return 0;
}

int CreateFixedSenderInterKey_CDrmCrypto(CDrmCrypto* c, int64_t* A, int64_t fixedA) {
  c->a = fixedA > 0 ? fixedA : draw_exponent();
  c->A = PowMod(c->G, c->a, c->P);
  *A = c->A;
  return 0;
}

int CreateRecipientInterKey_CDrmCrypto(CDrmCrypto* c, int64_t* B, int64_t G, int64_t P) {
  return CreateFixedRecipientInterKey_CDrmCrypto(c, B, G, P, 0);
}

int CreateFixedRecipientInterKey_CDrmCrypto(CDrmCrypto* c, int64_t* B, int64_t G, int64_t P, int64_t fixedB) {
  if (P < 2) return -1;
  c->G = G;
  c->P = P;
  c->b = fixedB > 0 ? fixedB : draw_exponent();
  c->B = PowMod(c->G, c->b, c->P);
  *B = c->B;
  return 0;
}

int64_t CreateSenderEncryptionKey_CDrmCrypto(CDrmCrypto* c, int64_t B) {
  c->B = B;
  c->shared = PowMod(B, c->a, c->P);
  return c->shared;
}

int64_t CreateRecipientEncryptionKey_CDrmCrypto(CDrmCrypto* c, int64_t A) {
  c->A = A;
  c->shared = PowMod(A, c->b, c->P);
  return c->shared;
}

int GetValue_CDrmCrypto(const CDrmCrypto* c, int64_t* value, int index) {
  const int64_t values[] = {c->P, c->G, c->a, c->b, c->A, c->B, c->shared};
  if (index >= 1 && index <= 7) *value = values[index - 1];
  return 0;
}

int64_t PowMod(int64_t base, int64_t e, int64_t m) {
  if (m < 2 || e < 0) return 0;
  if (e == 0) return 1 % m;
  int top = 63;
  while (!((e >> top) & 1)) --top;
  // Left to right: the same products, in the same order, as halving the exponent recursively.
  int64_t r = base % m;
  for (int bit = top - 1; bit >= 0; --bit) {
    r = mulmod(r, r, m);
    if ((e >> bit) & 1) r = mulmod(r, base, m);
  }
  return r;
}

bool IsProbablePrime(int64_t p) {
  if (p < 5) return false;
  for (int round = 0; round < 5; ++round) {
    int64_t w = 2 + static_cast<int64_t>(std::rand()) % (p - 3);
    if (PowMod(w, p - 1, p) != 1) return false;
  }
  return true;
}

int64_t CreatePrime() {
  int64_t x = NextRandom64();
  int64_t q = x & 0x7FFFFFFF;
  if ((x & 1) == 0) q += 1;
  while (!IsProbablePrime(q)) q += 2;
  return q;
}

int64_t NextRandom64() {
  uint32_t l = shift_word.load(std::memory_order_relaxed);
  l = (l & 1) ? ((l ^ 0x80000055u) >> 1) | 0x80000000u : l >> 1;
  shift_word.store(l, std::memory_order_relaxed);
  uint32_t t1 = GetTickCount(), t2 = GetTickCount();
  uint32_t s = state_word.load(std::memory_order_relaxed) ^ l ^ (t1 * t2);
  s = (s >> 25) | (s << 7);
  state_word.store(s, std::memory_order_relaxed);
  int32_t t3 = static_cast<int32_t>(GetTickCount()), t4 = static_cast<int32_t>(GetTickCount());
  return int64_t{t3} * int64_t{t4} + int64_t{s};
}

uint32_t GetTickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(dravon::Clock::get().wall().time_since_epoch());
  return static_cast<uint32_t>(ms.count());
}

}  // namespace velmor
