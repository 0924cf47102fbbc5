// One Diffie-Hellman exchange of the tunnel set-up on signed 64-bit values with primes of about
// 31 bits, and the process-wide mixing generator that draws them.
#pragma once

#include <cstdint>

namespace velmor {

struct CDrmCrypto {
  int64_t G = 0;       // the smaller prime
  int64_t P = 0;       // the larger prime, the modulus
  int64_t a = 0;       // sender's private exponent
  int64_t b = 0;       // recipient's private exponent
  int64_t A = 0;       // G^a mod P
  int64_t B = 0;       // G^b mod P
  int64_t shared = 0;  // the agreed value
};

void init_CDrmCrypto(CDrmCrypto* c);
void clear_CDrmCrypto(CDrmCrypto* c);
bool KeyBeenCreated_CDrmCrypto(const CDrmCrypto* c);
int CreateKeys_CDrmCrypto(CDrmCrypto* c, int64_t* G, int64_t* P);
// Fixed G' and P' are used when both are non-zero and give a modulus of at least 2; else drawn.
int CreateFixedKeys_CDrmCrypto(CDrmCrypto* c, int64_t* G, int64_t* P, int64_t fixedG, int64_t fixedP);
int CreateSenderInterKey_CDrmCrypto(CDrmCrypto* c, int64_t* A);
// A fixed exponent that is not positive is replaced by a drawn one.
int CreateFixedSenderInterKey_CDrmCrypto(CDrmCrypto* c, int64_t* A, int64_t fixedA);
// -1 (nothing changed) for an offered modulus below 2.
int CreateRecipientInterKey_CDrmCrypto(CDrmCrypto* c, int64_t* B, int64_t G, int64_t P);
int CreateFixedRecipientInterKey_CDrmCrypto(CDrmCrypto* c, int64_t* B, int64_t G, int64_t P, int64_t fixedB);
int64_t CreateSenderEncryptionKey_CDrmCrypto(CDrmCrypto* c, int64_t B);
int64_t CreateRecipientEncryptionKey_CDrmCrypto(CDrmCrypto* c, int64_t A);
// Index 1 P, 2 G, 3 a, 4 b, 5 A, 6 B, 7 shared; others write nothing. Always 0.
int GetValue_CDrmCrypto(const CDrmCrypto* c, int64_t* value, int index);

// base^e mod m, each product taken in 64 bits (wrapping) and each remainder signed, so the sign of
// base carries through. 1 mod m for e = 0; 0 for a negative e or a modulus below 2.
int64_t PowMod(int64_t base, int64_t e, int64_t m);
// Five Fermat rounds with witnesses from rand(); candidates below 5 are refused.
bool IsProbablePrime(int64_t p);
int64_t CreatePrime();
int64_t NextRandom64();
// Wall-clock milliseconds in 32 bits, from the process's clock.
uint32_t GetTickCount();

}  // namespace velmor
