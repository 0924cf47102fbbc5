// LAN discovery datagrams: a little-endian total length, then the JSON text zero-padded to whole
// 16-byte blocks and encrypted with AES-128-CBC under one process-wide context (gCipher). The key
// and IV are settings with built-in defaults; both ends must hold the same two.
#pragma once

#include <cstdint>
#include <memory>

namespace velmor {

struct udp_packet {
  std::unique_ptr<uint8_t[]> datagram;  // 4 + N bytes
  uint32_t datagramSize = 0;
  std::unique_ptr<uint8_t[]> content;  // N bytes of plaintext
  uint32_t contentSize = 0;
};

extern const uint8_t kDefaultLanKey[16];
extern const uint8_t kDefaultLanIniVector[16];
// Replaces the key and IV used by the next udp_packet_init_aes (the defaults until then).
void udp_packet_set_cipher_settings(const uint8_t key[16], const uint8_t iniVector[16]);

// Creates gCipher once; later calls do nothing while it exists.
void udp_packet_init_aes();
void udp_packet_clear_aes();

// Writing: `size` is the text length, N rounded up to 16. Reading: `size` is the datagram length,
// which must be 4 more than a multiple of 16. None for 0, a refused size or no memory.
std::unique_ptr<udp_packet> udp_packet_create_by_size(uint32_t size, int forReading);
std::unique_ptr<udp_packet> udp_packet_creat_to_write(const void* text, uint32_t length);
std::unique_ptr<udp_packet> udp_packet_creat_by_read(const void* bytes, uint32_t length);
void free_udp_packet(std::unique_ptr<udp_packet>& packet);

inline uint8_t* udp_packet_internet_buffer(const udp_packet* p) { return p->datagram.get(); }
inline uint32_t udp_packet_internet_buffer_size(const udp_packet* p) { return p->datagramSize; }
inline uint8_t* udp_packet_aes_buf(const udp_packet* p) { return p->datagram.get() + 4; }
inline uint32_t udp_packet_aes_size(const udp_packet* p) { return p->contentSize; }
inline uint8_t* udp_packet_content_buffer(const udp_packet* p) { return p->content.get(); }
inline uint32_t udp_packet_content_buffer_size(const udp_packet* p) { return p->contentSize; }

}  // namespace velmor
