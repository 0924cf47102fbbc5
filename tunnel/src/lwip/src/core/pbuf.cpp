// Packet buffers: allocation by kind and layer, reference counting, header room, and the chain
// operations of the reduced TCP. Misuse that only a programming error can cause ends the process
// through the consistency checks; a short heap is answered with null.
#include "pbuf.h"

#include <algorithm>
#include <cstring>

#include "def.h"
#include "tcp.h"

namespace velmor {

namespace {

constexpr const char* lwtcp_source = "../../src/lwip/src/core/pbuf";

// The record sits at the start of its block; the payload room begins right behind it.
constexpr size_t kRecord = sizeof(pbuf);

uint16_t layer_reserve(int layer) {
  static const uint16_t reserve[] = {54, 34, 14, 0, 0};
  LWTCP_CHECK("pbuf_alloc: bad pbuf layer", layer >= PBUF_TRANSPORT && layer <= PBUF_RAW);
  return reserve[layer];
}

pbuf* new_record(size_t block_size, uint8_t type) {
  auto* p = static_cast<pbuf*>(lwtcp_malloc(block_size));
  if (!p) return nullptr;
  p->next = nullptr;
  p->payload = nullptr;
  p->tot_len = p->len = 0;
  p->type = type;
  p->flags = 0;
  p->ref = 1;
  return p;
}

uint8_t* room_start(pbuf* p) { return reinterpret_cast<uint8_t*>(p) + kRecord; }

pbuf* alloc_block_chain(uint16_t reserve, uint16_t length) {
  pbuf* p = new_record(kRecord + PBUF_BLOCK_DATA, PBUF_BLOCK_CHAIN);
  if (!p) {
    pbuf_blocks_exhausted = true;
    return nullptr;
  }
  p->payload = room_start(p) + reserve;
  p->len = std::min<uint16_t>(length, PBUF_BLOCK_DATA - reserve);
  p->tot_len = length;
  LWTCP_CHECK("check p->payload + p->len does not overflow pbuf",
              p->payload + p->len <= room_start(p) + PBUF_BLOCK_DATA);
  uint32_t rem_len = length - p->len;
  pbuf* last = p;
  while (rem_len > 0) {
    pbuf* q = new_record(kRecord + PBUF_BLOCK_DATA, PBUF_BLOCK_CHAIN);
    if (!q) {
      pbuf_blocks_exhausted = true;
      pbuf_free(p);
      return nullptr;
    }
    LWTCP_CHECK("rem_len < max_u16_t", rem_len < 0xFFFF);
    last->next = q;
    q->tot_len = static_cast<uint16_t>(rem_len);
    q->len = static_cast<uint16_t>(std::min<uint32_t>(rem_len, PBUF_BLOCK_DATA));
    q->payload = room_start(q);
    LWTCP_CHECK("check p->payload + p->len does not overflow pbuf",
                q->payload + q->len <= room_start(q) + PBUF_BLOCK_DATA);
    rem_len -= q->len;
    last = q;
  }
  return p;
}

uint8_t move_header(pbuf* p, int16_t increment, bool force) {
  if (!p) return 1;
  if (increment == 0) return 0;
  if (increment < 0 && -increment > p->len) return 1;
  switch (p->type) {
    case PBUF_INLINE:
    case PBUF_BLOCK_CHAIN:
      // Room in front ends at the record.
      if (increment > 0 && static_cast<size_t>(increment) > static_cast<size_t>(p->payload - room_start(p))) return 1;
      break;
    case PBUF_FIXED_REF:
    case PBUF_REFERENCE:
      if (increment > 0 && !force) return 1;
      break;
    default:
      LWTCP_CHECK("bad pbuf type", false);
  }
  p->payload -= increment;
  p->len = static_cast<uint16_t>(p->len + increment);
  p->tot_len = static_cast<uint16_t>(p->tot_len + increment);
  return 0;
}

// The buffer holding byte `offset` of the chain and the offset inside it; null beyond the end.
const pbuf* skip(const pbuf* p, uint16_t offset, uint16_t* in_buf) {
  uint32_t off = offset;
  while (p && off >= p->len) {
    off -= p->len;
    p = p->next;
  }
  *in_buf = static_cast<uint16_t>(off);
  return p;
}

}  // namespace

std::atomic<bool> pbuf_blocks_exhausted{false};

pbuf* pbuf_alloc(int layer, uint16_t length, uint8_t type) {
  const uint16_t reserve = layer_reserve(layer);
  pbuf* p = nullptr;
  switch (type) {
    case PBUF_INLINE:
      p = new_record(kRecord + reserve + length, PBUF_INLINE);
      if (p) p->payload = room_start(p) + reserve;
      break;
    case PBUF_FIXED_REF:
    case PBUF_REFERENCE:
      p = new_record(kRecord, type);
      break;
    case PBUF_BLOCK_CHAIN:
      return alloc_block_chain(reserve, length);
    default:
      LWTCP_CHECK("pbuf_alloc: erroneous type", false);
  }
  if (p) p->len = p->tot_len = length;
  return p;
}

unsigned pbuf_free(pbuf* p) {
  unsigned count = 0;
  while (p) {
    LWTCP_CHECK("pbuf_free: sane type", p->type <= PBUF_BLOCK_CHAIN);
    LWTCP_CHECK("pbuf_free: p->ref > 0", p->ref > 0);
    if (--p->ref > 0) break;
    pbuf* next = p->next;
    lwtcp_free(p);
    ++count;
    p = next;
  }
  return count;
}

void pbuf_ref(pbuf* p) {
  if (p) ++p->ref;
}

uint8_t pbuf_clen(const pbuf* p) {
  uint8_t n = 0;
  for (; p; p = p->next) ++n;
  return n;
}

uint8_t pbuf_header(pbuf* p, int16_t increment) { return move_header(p, increment, false); }

uint8_t pbuf_header_anytype(pbuf* p, int16_t increment) { return move_header(p, increment, true); }

void pbuf_realloc(pbuf* p, uint16_t new_len) {
  LWTCP_CHECK("pbuf_realloc: p != NULL", p != nullptr);
  LWTCP_CHECK("pbuf_realloc: sane p->type", p->type <= PBUF_BLOCK_CHAIN);
  if (new_len >= p->tot_len) return;
  const uint16_t shrink = static_cast<uint16_t>(p->tot_len - new_len);
  uint16_t rem_len = new_len;
  pbuf* q = p;
  while (rem_len > q->len) {
    rem_len = static_cast<uint16_t>(rem_len - q->len);
    LWTCP_CHECK("grow < max_u16_t", q->tot_len > shrink);
    q->tot_len = static_cast<uint16_t>(q->tot_len - shrink);
    q = q->next;
    LWTCP_CHECK("pbuf_realloc: q != NULL", q != nullptr);
  }
  // An inline buffer keeps its block; only the described length shrinks.
  q->len = rem_len;
  q->tot_len = rem_len;
  if (q->next) pbuf_free(q->next);
  q->next = nullptr;
}

void pbuf_cat(pbuf* h, pbuf* t) {
  LWTCP_CHECK("(h != NULL) && (t != NULL) (programmer violates API)", h != nullptr && t != nullptr);
  pbuf* p = h;
  for (; p->next; p = p->next) p->tot_len = static_cast<uint16_t>(p->tot_len + t->tot_len);
  LWTCP_CHECK("p->tot_len == p->len (of last pbuf in chain)", p->tot_len == p->len);
  p->tot_len = static_cast<uint16_t>(p->tot_len + t->tot_len);
  p->next = t;
}

void pbuf_cat_ref(pbuf* h, pbuf* t) {
  pbuf_cat(h, t);
  pbuf_ref(t);
}

pbuf* pbuf_unlink_rest(pbuf* p) {
  if (!p || !p->next) return nullptr;
  pbuf* q = p->next;
  LWTCP_CHECK("p->tot_len == p->len + q->tot_len", p->tot_len == static_cast<uint16_t>(p->len + q->tot_len));
  p->next = nullptr;
  p->tot_len = p->len;
  return pbuf_free(q) == 0 ? q : nullptr;
}

uint16_t pbuf_copy_partial(const pbuf* p, void* dataptr, uint16_t len, uint16_t offset) {
  LWTCP_CHECK("pbuf_copy_partial: invalid buf", p != nullptr);
  LWTCP_CHECK("pbuf_copy_partial: invalid dataptr", dataptr != nullptr);
  auto* out = static_cast<uint8_t*>(dataptr);
  uint16_t copied = 0;
  for (p = skip(p, offset, &offset); p && len > 0; p = p->next, offset = 0) {
    const uint16_t n = std::min<uint16_t>(static_cast<uint16_t>(p->len - offset), len);
    std::memcpy(out + copied, p->payload + offset, n);
    copied = static_cast<uint16_t>(copied + n);
    len = static_cast<uint16_t>(len - n);
  }
  return copied;
}

void pbuf_split_64k(pbuf* p, pbuf** rest) {
  *rest = nullptr;
  if (!p || !p->next) return;
  uint16_t front = p->len;
  pbuf* last = p;
  pbuf* r = p->next;
  // Stops at a sum that would pass 65535 and at an empty buffer: neither makes the sum larger.
  while (r && static_cast<uint16_t>(front + r->len) > front) {
    front = static_cast<uint16_t>(front + r->len);
    last = r;
    r = r->next;
  }
  last->next = nullptr;
  if (!r) return;
  for (pbuf* q = p; q; q = q->next) q->tot_len = static_cast<uint16_t>(q->tot_len - r->tot_len);
  LWTCP_CHECK("p->tot_len == p->len (of last pbuf in chain)", last->tot_len == last->len);
  if (p->flags & PBUF_FIN_PENDING) r->flags |= PBUF_FIN_PENDING;
  *rest = r;
}

int pbuf_copy(pbuf* to, const pbuf* from) {
  LWTCP_CHECK("pbuf_copy: target not big enough to hold source",
              to != nullptr && from != nullptr && to->tot_len >= from->tot_len);
  uint16_t off_to = 0, off_from = 0;
  while (from) {
    const uint16_t n = std::min<uint16_t>(static_cast<uint16_t>(to->len - off_to), static_cast<uint16_t>(from->len - off_from));
    std::memcpy(to->payload + off_to, from->payload + off_from, n);
    off_to = static_cast<uint16_t>(off_to + n);
    off_from = static_cast<uint16_t>(off_from + n);
    if (off_from >= from->len) {
      if (from->len == from->tot_len) LWTCP_CHECK("pbuf_copy() does not allow packet queues!", from->next == nullptr);
      from = from->next;
      off_from = 0;
    }
    if (off_to >= to->len && from) {
      if (to->len == to->tot_len) LWTCP_CHECK("pbuf_copy() does not allow packet queues!", to->next == nullptr);
      to = to->next;
      off_to = 0;
      LWTCP_CHECK("pbuf_copy: target not big enough to hold source", to != nullptr);
    }
  }
  return 0;
}

int pbuf_take(pbuf* p, const void* dataptr, uint16_t len) {
  LWTCP_CHECK("pbuf_take: invalid buf", p != nullptr);
  LWTCP_CHECK("pbuf_take: invalid dataptr", dataptr != nullptr);
  if (p->tot_len < len) return PBUF_TAKE_TOO_SHORT;
  const auto* in = static_cast<const uint8_t*>(dataptr);
  uint16_t copied = 0;
  for (pbuf* q = p; q && copied < len; q = q->next) {
    if (!q->next) LWTCP_CHECK("tot_len/len mismatch in last pbuf", q->tot_len == q->len);
    const uint16_t n = std::min<uint16_t>(q->len, static_cast<uint16_t>(len - copied));
    std::memcpy(q->payload, in + copied, n);
    copied = static_cast<uint16_t>(copied + n);
  }
  LWTCP_CHECK("did not copy all data", copied == len);
  return 0;
}

int pbuf_take_from(pbuf* p, const void* dataptr, uint16_t len, uint16_t offset) {
  uint16_t in_buf = 0;
  pbuf* q = const_cast<pbuf*>(skip(p, offset, &in_buf));
  if (!q || uint32_t{offset} + len > p->tot_len) return -1;
  const auto* in = static_cast<const uint8_t*>(dataptr);
  const uint16_t first = std::min<uint16_t>(static_cast<uint16_t>(q->len - in_buf), len);
  std::memcpy(q->payload + in_buf, in, first);
  if (len > first) return pbuf_take(q->next, in + first, static_cast<uint16_t>(len - first));
  return 0;
}

pbuf* pbuf_flatten(pbuf* p, int layer) {
  if (!p->next) return p;
  pbuf* q = pbuf_alloc(layer, p->tot_len, PBUF_INLINE);
  if (!q) return p;
  const int err = pbuf_copy(q, p);
  LWTCP_CHECK("pbuf_copy failed", err == 0);
  pbuf_free(p);
  return q;
}

uint8_t pbuf_get_at(const pbuf* p, uint16_t offset) {
  uint16_t in_buf = 0;
  const pbuf* q = skip(p, offset, &in_buf);
  return q ? q->payload[in_buf] : 0;
}

void pbuf_set_at(pbuf* p, uint16_t offset, uint8_t data) {
  uint16_t in_buf = 0;
  const pbuf* q = skip(p, offset, &in_buf);
  if (q) q->payload[in_buf] = data;
}

uint16_t pbuf_memcmp(const pbuf* p, uint16_t offset, const void* s2, uint16_t n) {
  uint16_t in_buf = 0;
  const pbuf* q = skip(p, offset, &in_buf);
  if (!q) return PBUF_NOT_FOUND;
  const auto* b = static_cast<const uint8_t*>(s2);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t a = q ? q->payload[in_buf] : 0;
    if (a != b[i]) return static_cast<uint16_t>(std::min<uint32_t>(i + 1, 0xFFFF));
    if (q && ++in_buf >= q->len) {
      q = q->next;
      in_buf = 0;
    }
  }
  return 0;
}

uint16_t pbuf_memfind(const pbuf* p, const void* mem, uint16_t mem_len, uint16_t start_offset) {
  if (uint32_t{p->tot_len} < uint32_t{mem_len} + start_offset) return PBUF_NOT_FOUND;
  const uint32_t last_start = p->tot_len - mem_len;
  for (uint32_t i = start_offset; i <= last_start; ++i)
    if (pbuf_memcmp(p, static_cast<uint16_t>(i), mem, mem_len) == 0) return static_cast<uint16_t>(i);
  return PBUF_NOT_FOUND;
}

uint16_t pbuf_findtext(const pbuf* p, const char* text) {
  const size_t len = std::strlen(text);
  if (len == 0 || len >= 0xFFFF || p->tot_len == 0xFFFF) return PBUF_NOT_FOUND;
  return pbuf_memfind(p, text, static_cast<uint16_t>(len), 0);
}

void pbuf_release_ooseq(tcp_pcb* pcb) {
  pbuf_blocks_exhausted = false;
  tcp_segs_free(pcb->ooseq);
  pcb->ooseq = nullptr;
}

}  // namespace velmor
