// Camera media, run by hand as root (a network namespace of its own):
//  - a 1.5 MiB snapshot fetched (Digest), stored and uploaded (PUT) by the support library's calls,
//    beside curl downloading and uploading the same file: time per round and ratio;
//  - a 30 s clip from GStreamer's RTSP server recorded by http_request mode 4, beside
//    `ffmpeg -c copy` recording the same stream: CPU time of each and ratio.
// Usage: bench_camera_media [rounds (20)] [clip seconds (30)]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "camera_media_peers.h"
#include "gateway_env.h"
#include "loopback_netns.h"
#include "process.h"
#include "temp_dir.h"
#include "util_ex/transfer.h"

namespace {

using Steady = std::chrono::steady_clock;
constexpr int kRtspPort = 18554;

double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

double ChildrenCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double SelfCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 20;
  const int clip = argc > 2 ? atoi(argv[2]) : 30;
  if (!dravon::test::EnterLoopbackMulticastNetns()) {
    fprintf(stderr, "needs root (network namespace)\n");
    return 1;
  }
  dravon::test::TempDir dir;
  dravon::test::MediaPeers peers(dir.path() + "/web");
  peers.add_picture("big.jpg", 1536 * 1024);
  const std::string pic = peers.url("/snap/big.jpg");
  const std::string store = dir.path() + "/snapshot.jpg";

  auto t0 = Steady::now();
  for (int i = 0; i < rounds; ++i) {
    http_req r;
    r.mode = HTTP_REQ_FILE;
    r.url = pic.c_str();
    r.user = "admin";
    r.pass = dravon::test::kPassword.c_str();
    r.file = store.c_str();
    r.timeout_ms = 30000;
    if (http_request(&r) != 0 || http_upload(peers.url("/dav/ours.jpg").c_str(), store.c_str()) != 0) {
      fprintf(stderr, "snapshot round failed\n");
      return 1;
    }
  }
  const double ours = Seconds(Steady::now() - t0) / rounds;
  t0 = Steady::now();
  for (int i = 0; i < rounds; ++i) {
    if (Shell("curl -sf --digest -u admin:" + dravon::test::kPassword + " -o " + store + " " + pic) != 0 ||
        Shell("curl -sf -T " + store + " " + peers.url("/dav/curl.jpg") + " -o /dev/null") != 0) {
      fprintf(stderr, "curl round failed\n");
      return 1;
    }
  }
  const double curl = Seconds(Steady::now() - t0) / rounds;
  printf("snapshot 1.5 MiB fetch+store+upload: ours %.1f ms, curl %.1f ms, ratio %.2f\n", ours * 1e3, curl * 1e3,
         ours / curl);

  dravon::test::Process rtsp = dravon::test::Process::start(
      {"/usr/bin/python3", dravon::test::source_dir() + "/tests/support/rtsp_stream_server.py", "--port",
       std::to_string(kRtspPort)},
      {}, dir.path() + "/rtsp.out");
  if (!dravon::test::eventually(
          [&] { return dravon::read_file(dir.path() + "/rtsp.out").value_or("").find("ready") != std::string::npos; },
          std::chrono::seconds(20))) {
    fprintf(stderr, "no RTSP server\n");
    return 1;
  }
  const std::string stream = "rtsp://127.0.0.1:" + std::to_string(kRtspPort) + "/stream";
  const std::string clip_file = dir.path() + "/clip.h264";
  double cpu0 = SelfCpu();
  http_req r;
  r.mode = HTTP_REQ_RTSP;
  r.url = stream.c_str();
  r.file = clip_file.c_str();
  r.duration = static_cast<uint32_t>(clip);
  r.rtp_port = rtp_port_get();
  if (http_request(&r) != 0) {
    fprintf(stderr, "recording failed\n");
    return 1;
  }
  const double ours_cpu = SelfCpu() - cpu0;
  cpu0 = ChildrenCpu();
  Shell("ffmpeg -v fatal -y -rtsp_transport udp -i " + stream + " -c copy -t " + std::to_string(clip) + " " +
        dir.path() + "/ffmpeg.h264");
  const double ff_cpu = ChildrenCpu() - cpu0;
  printf("clip %d s: recorder CPU %.3f s, ffmpeg -c copy CPU %.3f s, ratio %.2f\n", clip, ours_cpu, ff_cpu,
         ours_cpu / ff_cpu);
  rtsp.stop();
  return 0;
}
