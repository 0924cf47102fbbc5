// LAN discovery datagrams. gCipher is made before the LAN thread starts and released after it
// ends; the cipher only reads it while encrypting, so datagrams need no lock of their own.
#include "udp_packet.h"

#include <cstring>
#include <mutex>
#include <new>

#include "base_packet.h"
#include "rijndael.h"

namespace velmor {

const uint8_t kDefaultLanKey[16] = {0x6e, 0x3f, 0x0b, 0x9d, 0x52, 0xc7, 0xa8, 0x4e,
                                    0x17, 0xd0, 0x6b, 0x3c, 0x95, 0xf2, 0xe8, 0xa4};
const uint8_t kDefaultLanIniVector[16] = {0xb4, 0x7e, 0x19, 0xc3, 0xf0, 0x5a, 0x82, 0xd6,
                                          0xe9, 0x3c, 0x0f, 0x7b, 0x14, 0xd8, 0xa2, 0x65};

namespace {

std::mutex settings_mutex;
uint8_t lan_key[16];       // guarded by settings_mutex
uint8_t lan_iv[16];        // likewise
bool settings_set = false;  // likewise
std::unique_ptr<aescipher> gCipher;

}  // namespace

void udp_packet_set_cipher_settings(const uint8_t key[16], const uint8_t iniVector[16]) {
  std::lock_guard<std::mutex> lock(settings_mutex);
  std::memcpy(lan_key, key, 16);
  std::memcpy(lan_iv, iniVector, 16);
  settings_set = true;
}

void udp_packet_init_aes() {
  if (gCipher) return;
  auto c = alloc_aescipher(kCBC128);
  if (!c) return;
  std::lock_guard<std::mutex> lock(settings_mutex);
  Cipher_SetCipherKey(c.get(), settings_set ? lan_key : kDefaultLanKey, 128);
  Cipher_SetIniVector(c.get(), settings_set ? lan_iv : kDefaultLanIniVector);
  gCipher = std::move(c);
}

void udp_packet_clear_aes() { gCipher.reset(); }

std::unique_ptr<udp_packet> udp_packet_create_by_size(uint32_t size, int forReading) {
  uint32_t n;
  if (size == 0) return nullptr;
  if (forReading & 0xFF) {
    if (size % 16 != 4) return nullptr;
    n = size - 4;
  } else {
    if (size > UINT32_MAX - 4 - 15) return nullptr;
    n = (size + 15) / 16 * 16;
  }
  std::unique_ptr<udp_packet> p(new (std::nothrow) udp_packet);
  if (!p) return nullptr;
  p->datagram.reset(new (std::nothrow) uint8_t[n + 4]());
  p->content.reset(new (std::nothrow) uint8_t[n ? n : 1]());
  if (!p->datagram || !p->content) return nullptr;
  p->datagramSize = n + 4;
  p->contentSize = n;
  return p;
}

std::unique_ptr<udp_packet> udp_packet_creat_to_write(const void* text, uint32_t length) {
  if (!gCipher || !text) return nullptr;
  auto p = udp_packet_create_by_size(length, 0);
  if (!p) return nullptr;
  std::memcpy(p->content.get(), text, length);
  Cipher_Encrypt(gCipher.get(), p->content.get(), udp_packet_aes_buf(p.get()), static_cast<int32_t>(p->contentSize));
  store_le32(p->datagram.get(), p->datagramSize);
  return p;
}

std::unique_ptr<udp_packet> udp_packet_creat_by_read(const void* bytes, uint32_t length) {
  if (!gCipher || !bytes || length < 20) return nullptr;
  if (load_le32(bytes) % 16 != 4) return nullptr;
  auto p = udp_packet_create_by_size(length, 1);
  if (!p) return nullptr;
  std::memcpy(p->datagram.get(), bytes, length);
  Cipher_Decrypt(gCipher.get(), udp_packet_aes_buf(p.get()), p->content.get(), static_cast<int32_t>(p->contentSize));
  return p;
}

void free_udp_packet(std::unique_ptr<udp_packet>& packet) { packet.reset(); }

}  // namespace velmor
