// Packet buffers of the reduced TCP: a small record describing a run of bytes, linked into chains
// with reference counts, so that a segment is queued, retransmitted and split without copying its
// data. Every buffer is one heap block whose size its type fixes; there is no pool and no limit.
// Buffers belong to one control block and are used on its loop thread only.
#pragma once

#include <atomic>
#include <cstdint>

namespace velmor {

// Kinds of buffer (the record's `type`).
enum : uint8_t {
  PBUF_INLINE = 0,       // record, reserved header room and data in one block
  PBUF_FIXED_REF = 1,    // record only; the payload points at bytes that never change
  PBUF_REFERENCE = 2,    // record only; the payload points at bytes the caller keeps valid
  PBUF_BLOCK_CHAIN = 3,  // a chain of fixed-size blocks of PBUF_BLOCK_DATA bytes each
};

// Layers: how much header room an inline or block-chain buffer keeps in front of its payload.
enum pbuf_layer : int {
  PBUF_TRANSPORT = 0,  // 54 bytes
  PBUF_IP = 1,         // 34
  PBUF_LINK = 2,       // 14
  PBUF_RAW_TX = 3,     // 0
  PBUF_RAW = 4,        // 0
};

// Record flags.
constexpr uint8_t PBUF_PUSHED = 0x01;       // the received segment carried a push
constexpr uint8_t PBUF_FIN_PENDING = 0x20;  // a FIN follows the data of this chain

constexpr uint16_t PBUF_BLOCK_DATA = 590;    // data bytes per block of a block chain
constexpr uint16_t PBUF_NOT_FOUND = 0xFFFF;  // pbuf_memcmp, pbuf_memfind, pbuf_findtext
constexpr int PBUF_TAKE_TOO_SHORT = -15;     // pbuf_take: the chain is shorter than the bytes

// At the start of its heap block. tot_len = len + tot_len of the next buffer (modulo 2^16); the
// last buffer has tot_len = len. A chain holds one packet.
struct pbuf {
  pbuf* next;
  uint8_t* payload;
  uint16_t tot_len;
  uint16_t len;
  uint8_t type;
  uint8_t flags;
  uint16_t ref;  // released when it drops to 0
};

// A new buffer (ref 1, flags 0) of `length` bytes, or null when the heap is short. Reference types
// get a null payload that the caller sets.
pbuf* pbuf_alloc(int layer, uint16_t length, uint8_t type);
// Drops one reference to each buffer from `p` on until one stays referenced; returns how many
// buffers were released (0 for null).
unsigned pbuf_free(pbuf* p);
void pbuf_ref(pbuf* p);
// Buffers in the chain, counted in 8 bits (it wraps at 256); 0 for null.
uint8_t pbuf_clen(const pbuf* p);
// Reveals (positive) or hides (negative) `increment` bytes in front of the payload of this buffer
// only; 0 on success, 1 when refused (no room in front, more hidden than len, a reference buffer
// asked to grow).
uint8_t pbuf_header(pbuf* p, int16_t increment);
// The same, but reference buffers may grow to the front too.
uint8_t pbuf_header_anytype(pbuf* p, int16_t increment);
// Shortens the chain to `new_len` bytes from the back, releasing buffers past the new end; never grows.
void pbuf_realloc(pbuf* p, uint16_t new_len);
// Appends `t` to `h`; the caller's reference to `t` passes to `h`.
void pbuf_cat(pbuf* h, pbuf* t);
// pbuf_cat, keeping the caller's reference to `t` (one is added).
void pbuf_cat_ref(pbuf* h, pbuf* t);
// Cuts the chain after its first buffer and drops that buffer's reference to the rest; returns the
// rest when it is still alive.
pbuf* pbuf_unlink_rest(pbuf* p);
// Copies up to `len` bytes from `offset` into the chain; returns how many were copied.
uint16_t pbuf_copy_partial(const pbuf* p, void* dataptr, uint16_t len, uint16_t offset);
// Leaves in `p` the longest front of the chain whose total fits 16 bits and returns the rest in
// `rest` (null when nothing is left); a pending FIN mark goes along with the rest.
void pbuf_split_64k(pbuf* p, pbuf** rest);
// Copies all of `from` into `to`, whose tot_len must be at least from's; 0.
int pbuf_copy(pbuf* to, const pbuf* from);
// Copies `len` bytes into the chain's buffers in order; 0, or PBUF_TAKE_TOO_SHORT.
int pbuf_take(pbuf* p, const void* dataptr, uint16_t len);
// The same starting `offset` bytes in; 0, or -1 when the offset or the end lies beyond the chain.
int pbuf_take_from(pbuf* p, const void* dataptr, uint16_t len, uint16_t offset);
// A single inline copy of a chain of several buffers, the chain released; the chain itself when it
// has one buffer or the copy cannot be allocated.
pbuf* pbuf_flatten(pbuf* p, int layer);
// The byte at `offset`, 0 beyond the end.
uint8_t pbuf_get_at(const pbuf* p, uint16_t offset);
// Writes the byte at `offset`; nothing beyond the end.
void pbuf_set_at(pbuf* p, uint16_t offset, uint8_t data);
// 0 when the chain holds the `n` bytes at `offset`, else 1 + the index of the first difference;
// PBUF_NOT_FOUND when the offset lies beyond the chain.
uint16_t pbuf_memcmp(const pbuf* p, uint16_t offset, const void* s2, uint16_t n);
// The first offset at or after `start_offset` holding the `mem_len` bytes; PBUF_NOT_FOUND.
uint16_t pbuf_memfind(const pbuf* p, const void* mem, uint16_t mem_len, uint16_t start_offset);
// pbuf_memfind of a non-empty text shorter than 65535 characters from offset 0.
uint16_t pbuf_findtext(const pbuf* p, const char* text);

// Set when a block-chain allocation failed; only ever set (pbuf_release_ooseq clears it).
extern std::atomic<bool> pbuf_blocks_exhausted;
struct tcp_pcb;
// Clears the exhausted flag and releases the block's queued out-of-order segments.
void pbuf_release_ooseq(tcp_pcb* pcb);

}  // namespace velmor
