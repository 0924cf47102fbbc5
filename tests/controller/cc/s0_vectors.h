// Reference S0 frames for the tests, built with OpenSSL EVP (independent of the core's mbed TLS):
// AES-ECB blocks, the derived keys, OFB, the CBC-MAC (CBC with a zero IV over the zero-padded
// input) and whole Message Encapsulations.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace s0ref {

using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 16>;

inline Bytes Hex(const std::string& h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// One EVP run of `cipher` without padding.
inline Bytes Evp(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, const Bytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 16);
  int n = 0, m = 0;
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

inline Key Ecb(const Key& key, uint8_t fill) {
  Bytes block(16, fill);
  Bytes out = Evp(EVP_aes_128_ecb(), key.data(), nullptr, block);
  Key k;
  std::memcpy(k.data(), out.data(), 16);
  return k;
}
inline Key AuthKey(const Key& network) { return Ecb(network, 0x55); }
inline Key EncKey(const Key& network) { return Ecb(network, 0xAA); }

inline Bytes Ofb(const Key& key, const uint8_t iv[16], const Bytes& in) {
  return Evp(EVP_aes_128_ofb(), key.data(), iv, in);
}

// First 8 bytes of the CBC-MAC of iv (16), header (4) and data.
inline Bytes CbcMac(const Key& key, const uint8_t iv[16], const uint8_t header[4], const Bytes& data) {
  Bytes in((20 + data.size() + 15) / 16 * 16, 0);
  std::memcpy(in.data(), iv, 16);
  std::memcpy(in.data() + 16, header, 4);
  if (!data.empty()) std::memcpy(in.data() + 20, data.data(), data.size());
  const uint8_t zero[16] = {};
  Bytes out = Evp(EVP_aes_128_cbc(), key.data(), zero, in);
  return Bytes(out.end() - 16, out.end() - 8);
}

// A Message Encapsulation (command 0x81 or 0xC1) of `sequence` and `payload` from `source` to
// `destination` under `network` (the all-zero key for the inclusion keys).
inline Bytes Encapsulate(const Key& network, uint8_t command, const Bytes& senderNonce, const Bytes& receiverNonce,
                         uint8_t source, uint8_t destination, uint8_t sequence, const Bytes& payload) {
  uint8_t iv[16];
  std::memcpy(iv, senderNonce.data(), 8);
  std::memcpy(iv + 8, receiverNonce.data(), 8);
  Bytes plain = {sequence};
  plain.insert(plain.end(), payload.begin(), payload.end());
  Bytes enc = Ofb(EncKey(network), iv, plain);
  const uint8_t header[4] = {command, source, destination, static_cast<uint8_t>(enc.size())};
  Bytes mac = CbcMac(AuthKey(network), iv, header, enc);
  Bytes out = {0x98, command};
  out.insert(out.end(), senderNonce.begin(), senderNonce.end());
  out.insert(out.end(), enc.begin(), enc.end());
  out.push_back(receiverNonce[0]);
  out.insert(out.end(), mac.begin(), mac.end());
  return out;
}

// Opens a Message Encapsulation the gateway sent (receiver nonce known to the test): the sequence
// byte and the command, or nothing when the MAC does not match.
inline Bytes Open(const Key& network, const Bytes& frame, const Bytes& receiverNonce, uint8_t source,
                  uint8_t destination) {
  if (frame.size() < 20) return {};
  const size_t n = frame.size() - 19;
  uint8_t iv[16];
  std::memcpy(iv, frame.data() + 2, 8);
  std::memcpy(iv + 8, receiverNonce.data(), 8);
  Bytes enc(frame.begin() + 10, frame.begin() + 10 + static_cast<long>(n));
  const uint8_t header[4] = {frame[1], source, destination, static_cast<uint8_t>(n)};
  if (CbcMac(AuthKey(network), iv, header, enc) != Bytes(frame.end() - 8, frame.end())) return {};
  return Ofb(EncKey(network), iv, enc);
}

}  // namespace s0ref
