// The write-queue watermark layer on libuv streams.
#include "stream_watermark.h"

#include "uv_helpers.h"

namespace velmor {
namespace {

// Runs a callback; false when it released the watermark.
bool call(StreamWatermark* wm, uv_watermark_cb cb) {
  bool released = false;
  bool* previous = wm->released;
  wm->released = &released;
  cb(wm->stream);
  if (released) {
    if (previous) *previous = true;
    return false;
  }
  wm->released = previous;
  return true;
}

// Bytes left the queue since it was last looked at: announce low water when it is low enough.
bool look(StreamWatermark* wm) {
  size_t now = uv_stream_get_write_queue_size(wm->stream);
  bool left = now < wm->seen;
  wm->seen = now;
  if (now == 0 && wm->check) uv_check_stop(wm->check);
  if (left && wm->lowCB && now <= wm->low) return call(wm, wm->lowCB);
  return true;
}

void on_check(uv_check_t* check) {
  auto* wm = static_cast<StreamWatermark*>(getCustomData(reinterpret_cast<uv_handle_t*>(check)));
  if (wm) look(wm);
}

}  // namespace

int uv_set_stream_watermark(StreamWatermark* wm, uv_stream_t* stream, size_t high, uv_watermark_cb highCB,
                            size_t low, uv_watermark_cb lowCB) {
  wm->stream = stream;
  wm->high = high;
  wm->highCB = highCB;
  wm->low = low;
  wm->lowCB = lowCB;
  wm->seen = uv_stream_get_write_queue_size(stream);
  if (!wm->check && (wm->check = new_uv_handle<uv_check_t>())) {
    uv_check_init(stream->loop, wm->check);
    uv_alloc_custom_data(reinterpret_cast<uv_handle_t*>(wm->check), wm);
    // Watching must not keep the loop alive on its own.
    uv_unref(reinterpret_cast<uv_handle_t*>(wm->check));
  }
  return 0;
}

int uv_write_watermarked(StreamWatermark* wm, uv_write_t* req, const uv_buf_t bufs[], unsigned nbufs, uv_write_cb cb) {
  size_t total = 0;
  for (unsigned i = 0; i < nbufs; ++i) total += bufs[i].len;
  const size_t queued = uv_stream_get_write_queue_size(wm->stream) + total;
  if (wm->highCB && queued >= wm->high && !call(wm, wm->highCB)) return UV_ECANCELED;
  int rc = uv_write(req, wm->stream, bufs, nbufs, cb);
  if (rc != 0) return rc;
  wm->seen = queued;
  if (!look(wm)) return 0;
  if (wm->check && wm->seen > 0) uv_check_start(wm->check, on_check);
  return 0;
}

void uv_release_stream_watermark(StreamWatermark* wm) {
  if (wm->released) *wm->released = true;
  if (wm->check) {
    uv_check_stop(wm->check);
    // uv_close_handle unrefs first; the check is unreferenced already, so it closes here.
    uv_close_handle(wm->check);
    wm->check = nullptr;
  }
  wm->stream = nullptr;
}

}  // namespace velmor
