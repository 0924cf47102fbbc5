// Snapshots and clips through the JSON dispatcher, in a network namespace of the test's own: the
// camera stub names the picture and the stream; a real Apache serves the JPEG behind Digest
// authentication and takes uploads by PUT (mod_dav); GStreamer's RTSP server streams H.264, and
// ffprobe reads the clips. Clip threads are awaited through the clip hook.
#include <gtest/gtest.h>

#include <dirent.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "camera_stub.h"
#include "dravon/fileio.h"
#include "loopback_netns.h"
#include "onvif.h"
#include "process.h"
#include "service_fixture.h"
#include "temp_dir.h"
#include "camera_media_peers.h"

namespace sdktest {
namespace {

using dravon::test::CameraStub;
using dravon::test::kPassword;
using dravon::test::MediaPeers;
namespace fs = std::filesystem;

constexpr int kCameraPort = 18180;
constexpr int kRtspPort = 18554;
constexpr uint16_t kCamera = 0x0301;

std::string Slurp(const std::string& path) { return dravon::read_file(path).value_or(""); }

// Every file under `dir` (relative names), hidden ones too; a dated name ("1700000000.jpg") as
// "DATED.jpg".
std::set<std::string> Files(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    fs::path rel = fs::relative(it->path(), dir);
    const std::string stem = rel.stem().string();
    if (!stem.empty() && std::all_of(stem.begin(), stem.end(), ::isdigit))
      rel.replace_filename("DATED" + rel.extension().string());
    out.insert(rel.string());
  }
  return out;
}

// Every file under `dir`, by its path.
std::vector<std::string> Paths(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out.push_back(it->path().string());
  return out;
}

// Clip threads ending, as the clip hook reports them.
class ClipWatch {
 public:
  ClipWatch() {
    SetClipDoneHook([this](const VideoClipTask& t, int result) {
      std::lock_guard<std::mutex> g(lock_);
      done_.push_back({t.duration, result});
      cv_.notify_all();
    });
  }
  ~ClipWatch() { SetClipDoneHook(nullptr); }
  // The first `n` clips to end: (duration, result) each; empty when they did not end within 60 s.
  std::vector<std::pair<uint32_t, int>> Wait(size_t n) {
    std::unique_lock<std::mutex> g(lock_);
    if (!cv_.wait_for(g, std::chrono::seconds(60), [&] { return done_.size() >= n; })) return {};
    auto out = done_;
    done_.clear();
    return out;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<std::pair<uint32_t, int>> done_;
};

class CameraMedia : public ServiceTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dravon::test::EnterLoopbackMulticastNetns());
    ServiceTest::SetUp();
    cams_ = GetDongleByID(ONVIF_DONGLE_ID);
    media_ = root_.path() + "/media";
    dravon::make_dirs(media_);
  }
  void TearDown() override {
    SetClipRecorder(nullptr);
    ServiceTest::TearDown();
  }
  json_int_t Code(const std::string& members) {
    JsonPtr r = RunAdvancing([&] { return Ask(R"({"control":{)" + members + "}}"); });
    return Int(json_object_get(r.get(), "control"), "respcode");
  }
  // Includes the stub's camera (listening at kCameraPort) as kCamera.
  void Include(const std::string& password = kPassword) {
    ASSERT_EQ(Code(R"("cmd":"adddevice","uid":768,"userID":"admin","password":")" + password +
                   R"(","ip":"127.0.0.1","port":)" + std::to_string(kCameraPort)),
              100);
    ASSERT_TRUE(GetDeviceFromDongle(cams_, kCamera));
  }
  std::unique_ptr<CameraStub> Stub(const std::vector<std::string>& args, const std::string& password = kPassword) {
    std::vector<std::string> all = {"--password", password, "--no-discovery"};
    all.insert(all.end(), args.begin(), args.end());
    auto s = std::make_unique<CameraStub>(dir_.path(), kCameraPort, all);
    EXPECT_TRUE(s->ready());
    return s;
  }
  void SdCard(bool present) {
    std::error_code ec;
    fs::remove_all(media_, ec);
    dravon::make_dirs(media_);
    if (present) dravon::make_dirs(media_ + "/mmcblk0p1");
  }

  dravon::test::TempDir dir_;
  RFDongle* cams_ = nullptr;
  std::string media_;
};

TEST_F(CameraMedia, SnapshotFilesWithAndWithoutCardAndUpload) {
  MediaPeers peers(dir_.path() + "/web");
  auto stub = Stub({"--snapshot-uri", peers.url("/snap/cam.jpg")});
  Include();
  const std::string gid = std::to_string(kCamera);
  const struct {
    bool card;
    int nosave;
    std::set<std::string> files;
    std::string uploaded;  // the file whose bytes are uploaded
  } cases[] = {
      {false, 0, {"snapshot_" + gid + ".jpg", "snapshot.jpg"}, "snapshot.jpg"},
      {false, 1, {"snapshot_" + gid + ".jpg", "snapshot.jpg"}, "snapshot.jpg"},
      {true, 1, {"snapshot_" + gid + ".jpg", "snapshot.jpg"}, "snapshot.jpg"},
      {true, 0, {"mmcblk0p1/DICM/" + gid + "/DATED.jpg", "mmcblk0p1/DICM/" + gid + "/snapshot.jpg", "snapshot.jpg"},
       "mmcblk0p1/DICM/" + gid + "/DATED.jpg"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SdCard(c.card);
    const std::string name = "up" + std::to_string(++n) + ".jpg";
    MarkLog();
    EXPECT_EQ(Code(R"("cmd":"snapshot","uid":769,"nosave":)" + std::to_string(c.nosave) + R"(,"url":")" +
                   peers.url("/dav/" + name) + "\""),
              100)
        << c.card << c.nosave;
    EXPECT_EQ(Files(media_), c.files) << c.card << c.nosave;
    for (const auto& f : Paths(media_)) EXPECT_EQ(Slurp(f), peers.jpeg()) << f;
    EXPECT_EQ(peers.uploaded(name), peers.jpeg()) << c.card << c.nosave;
    for (const auto& l : LoggedSinceMark()) EXPECT_EQ(l.find(kPassword), std::string::npos) << l;
  }
  // Without an upload address the picture is stored only; outside the camera module, or without a
  // camera device, 102.
  SdCard(false);
  EXPECT_EQ(Code(R"("cmd":"snapshot","uid":769)"), 100);
  EXPECT_EQ(Slurp(media_ + "/snapshot.jpg"), peers.jpeg());
  AddNode(5);
  EXPECT_EQ(Code(R"("cmd":"snapshot","uid":261)"), 102);
  EXPECT_EQ(Code(R"("cmd":"snapshot","uid":770)"), 102);
  EXPECT_EQ(Code(R"("cmd":"videoclip","uid":261)"), 102);
  EXPECT_EQ(Code(R"("cmd":"videoclip","uid":770)"), 102);
  const std::string log = stub->requests();
  EXPECT_NE(log.find(R"("action": "GetSnapshotUri", "user": "admin", "digest_ok": true)"), std::string::npos) << log;
}

TEST_F(CameraMedia, FailedSnapshotsAnswer105AndKeepNoFile) {
  MediaPeers peers(dir_.path() + "/web");
  const std::string cap_upload = peers.url("/dav/cap.jpg");
  const struct {
    const char* name;
    std::string snapshot_uri;
    std::string upload;
    bool picture_kept;
    std::string password = kPassword;
  } cases[] = {
      {"password the picture server refuses", peers.url("/snap/cam.jpg"), "", false, "other-password"},
      {"picture over the cap", peers.url("/snap/huge.jpg"), "", false},
      {"missing picture", peers.url("/snap/none.jpg"), "", false},
      {"camera names a file", "file:///etc/passwd", "", false},
      {"camera names ftp", "ftp://127.0.0.1/x.jpg", "", false},
      {"camera names no picture", "", "", false},
      {"upload refused", peers.url("/snap/cam.jpg"), peers.url("/plain/x.jpg"), true},
      {"upload to a file address", peers.url("/snap/cam.jpg"), "file:///tmp/x.jpg", true},
  };
  for (const auto& c : cases) {
    SdCard(false);
    auto stub = Stub(c.snapshot_uri.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{"--snapshot-uri", c.snapshot_uri},
                     c.password);
    Include(c.password);
    std::string args = R"("cmd":"snapshot","uid":769)";
    if (!c.upload.empty()) args += R"(,"url":")" + c.upload + "\"";
    EXPECT_EQ(Code(args), 105) << c.name;
    const std::set<std::string> kept = {"snapshot_769.jpg", "snapshot.jpg"};
    EXPECT_EQ(Files(media_), c.picture_kept ? kept : std::set<std::string>{}) << c.name;
  }
  // Exactly the cap is taken, and the upload arrives whole.
  SdCard(false);
  auto stub = Stub({"--snapshot-uri", peers.url("/snap/cap.jpg")});
  Include();
  EXPECT_EQ(Code(R"("cmd":"snapshot","uid":769,"url":")" + cap_upload + "\""), 100);
  EXPECT_EQ(peers.uploaded("cap.jpg").size(), 0x200000u);
}

TEST_F(CameraMedia, ClipDurationsAndFilesThroughTheRecorder) {
  auto stub = Stub({"--stream-uri", "rtsp://127.0.0.1:9/stream"});
  Include();
  std::mutex lock;
  std::vector<uint32_t> asked;
  SetClipRecorder([&](const http_req& r) {
    std::lock_guard<std::mutex> g(lock);
    asked.push_back(r.duration);
    EXPECT_STREQ(r.pass, kPassword.c_str());
    EXPECT_STREQ(r.url, "rtsp://127.0.0.1:9/stream");
    EXPECT_NE(r.rtp_port, 0);
    return dravon::write_file_atomic(r.file, "clip-bytes") ? 0 : -1;
  });
  ClipWatch watch;
  const struct {
    const char* arg;
    uint32_t seconds;
  } durations[] = {{R"(,"duration":601)", 10}, {R"(,"duration":-5)", 10}, {R"(,"duration":-1)", 10},
                   {R"(,"duration":600)", 600}, {"", 10}, {R"(,"duration":0)", 0}};
  const std::string gid = std::to_string(kCamera);
  for (bool card : {false, true}) {
    for (const auto& d : durations) {
      SdCard(card);
      EXPECT_EQ(Code(std::string(R"("cmd":"videoclip","uid":769)") + d.arg), 100) << d.arg;
      const auto done = watch.Wait(1);
      ASSERT_EQ(done.size(), 1u) << d.arg;
      EXPECT_EQ(done[0], std::make_pair(d.seconds, 0)) << d.arg;
      const std::set<std::string> want =
          card ? std::set<std::string>{"mmcblk0p1/DICM/" + gid + "/DATED.h264",
                                       "mmcblk0p1/DICM/" + gid + "/videoclip.h264", "videoclip.h264"}
               : std::set<std::string>{"videoclip_" + gid + ".h264", "videoclip.h264"};
      EXPECT_EQ(Files(media_), want) << card << d.arg;
      for (const auto& f : Paths(media_)) EXPECT_EQ(Slurp(f), "clip-bytes") << f;
    }
  }
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(asked.size(), 2 * std::size(durations));
}

TEST_F(CameraMedia, ClipWithoutAnRtspAddressRecordsNothing) {
  for (const char* uri : {"http://127.0.0.1:9/stream", "file:///dev/zero", ""}) {
    SdCard(false);
    auto stub = Stub(*uri ? std::vector<std::string>{"--stream-uri", uri} : std::vector<std::string>{});
    Include();
    bool called = false;
    SetClipRecorder([&](const http_req&) {
      called = true;
      return -1;
    });
    ClipWatch watch;
    MarkLog();
    EXPECT_EQ(Code(R"("cmd":"videoclip","uid":769,"duration":2)"), 100) << uri;
    const auto done = watch.Wait(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].second, -1) << uri;
    EXPECT_FALSE(called) << uri;
    EXPECT_TRUE(Files(media_).empty()) << uri;
    bool logged = false;
    for (const auto& l : LoggedSinceMark()) logged = logged || l.find("VideoClip fail !!! (uid:769.0") != std::string::npos;
    EXPECT_TRUE(logged) << uri;
  }
}

// The H.264 stream of `file` as ffprobe reads it: codec name and frames.
std::pair<std::string, int> Probe(const std::string& file) {
  auto r = dravon::test::run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                              "stream=codec_name,nb_read_frames", "-of", "default=noprint_wrappers=1", file},
                             std::chrono::seconds(30));
  std::string codec;
  int frames = 0;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("codec_name=", 0) == 0) codec = line.substr(11);
    if (line.rfind("nb_read_frames=", 0) == 0) frames = atoi(line.c_str() + 15);
  }
  return {codec, frames};
}

TEST_F(CameraMedia, ClipsFromTheStreamServerAreWholeAndUploaded) {
  MediaPeers peers(dir_.path() + "/web");
  dravon::test::Process rtsp = dravon::test::Process::start(
      {"/usr/bin/python3", dravon::test::source_dir() + "/tests/support/rtsp_stream_server.py", "--port",
       std::to_string(kRtspPort), "--user", "admin", "--password", kPassword},
      {}, dir_.path() + "/rtsp.out");
  ASSERT_TRUE(dravon::test::eventually([&] { return Slurp(dir_.path() + "/rtsp.out").find("ready") != std::string::npos; },
                                       std::chrono::seconds(20)))
      << Slurp(dir_.path() + "/rtsp.out");
  auto stub = Stub({"--stream-uri", "rtsp://127.0.0.1:" + std::to_string(kRtspPort) + "/stream"});
  Include();
  SdCard(false);
  ClipWatch watch;
  // Two clips of one camera at once, each with its own upload.
  EXPECT_EQ(Code(R"("cmd":"videoclip","uid":769,"duration":3,"url":")" + peers.url("/dav/a.h264") + "\""), 100);
  EXPECT_EQ(Code(R"("cmd":"videoclip","uid":769,"duration":3,"url":")" + peers.url("/dav/b.h264") + "\""), 100);
  const auto done = watch.Wait(2);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0], std::make_pair(3u, 0));
  EXPECT_EQ(done[1], std::make_pair(3u, 0));
  for (const char* name : {"a.h264", "b.h264"}) {
    const auto [codec, frames] = Probe(dir_.path() + "/web/www/dav/" + name);
    EXPECT_EQ(codec, "h264") << name;
    // 25 frames a second: about three seconds.
    EXPECT_GE(frames, 50) << name;
    EXPECT_LE(frames, 100) << name;
  }
  const std::string kept = Slurp(media_ + "/videoclip_769.h264");
  EXPECT_TRUE(kept == peers.uploaded("a.h264") || kept == peers.uploaded("b.h264"));
  EXPECT_TRUE(kept == Slurp(media_ + "/videoclip.h264") || Slurp(media_ + "/videoclip.h264") == peers.uploaded("a.h264") ||
              Slurp(media_ + "/videoclip.h264") == peers.uploaded("b.h264"));
  EXPECT_EQ(Files(media_), (std::set<std::string>{"videoclip_769.h264", "videoclip.h264"}));
  rtsp.stop();
}

}  // namespace
}  // namespace sdktest
