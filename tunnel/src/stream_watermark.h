// Write-queue watermarks for libuv streams, which stock libuv lacks: a layer around the stream's
// write path that watches libuv's own write-queue count. High water is announced when a write
// brings the queue to the high mark or above (before any of it is written); low water whenever
// bytes leave the queue and it is then at or below the low mark - within the write that sent them,
// or from a check handle after the loop's I/O phase for bytes the loop sent later.
#pragma once

#include <cstddef>
#include <uv.h>

namespace velmor {

using uv_watermark_cb = void (*)(uv_stream_t* stream);

struct StreamWatermark {
  uv_stream_t* stream = nullptr;
  size_t high = 0;
  size_t low = 0;
  uv_watermark_cb highCB = nullptr;
  uv_watermark_cb lowCB = nullptr;
  size_t seen = 0;               // the queue as last looked at
  uv_check_t* check = nullptr;   // running while bytes wait in the queue
  bool* released = nullptr;      // set while a callback runs, so it may release the watermark
};

// Stores the four values for `stream`; 0.
int uv_set_stream_watermark(StreamWatermark* wm, uv_stream_t* stream, size_t high, uv_watermark_cb highCB,
                            size_t low, uv_watermark_cb lowCB);
// uv_write with the watermark checks. UV_ECANCELED (nothing written) when the high-water callback
// released the watermark; the caller then owns `req` again and must not touch the stream's owner.
int uv_write_watermarked(StreamWatermark* wm, uv_write_t* req, const uv_buf_t bufs[], unsigned nbufs, uv_write_cb cb);
// Stops watching; called before the stream is closed.
void uv_release_stream_watermark(StreamWatermark* wm);

}  // namespace velmor
