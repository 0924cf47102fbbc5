// Firmware uploads to "update.cgi" through a real Apache: the stored image, the watchdog signal,
// the updater's command line, refused and broken uploads and what they answer, two uploads at once,
// and an upload too slow to finish in time.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "dravon/fileio.h"
#include "dravon/shell.h"
#include "dravon/unique_fd.h"
#include "web_fixture.h"

namespace dravon::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kRefreshLine = "<meta http-equiv=\"refresh\" content=\"1;url=/updatestatus.htm\">";
constexpr size_t kUploadLimit = 1 << 20;

std::string random_image(size_t size) {
  std::mt19937 gen(12345);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(gen());
  // Delimiter-like bytes inside the file must arrive as they are.
  data.replace(size / 3, 20, "\r\n--\r\n\r\n--boundary");
  data.replace(size - 8, 4, "\r\n--");
  return data;
}

std::string multipart(const std::string& part_headers, const std::string& file) {
  return "--XyZ\r\n" + part_headers + "\r\n\r\n" + file + "\r\n--XyZ--\r\n";
}

// A client that sends what it is given and reads the reply once the server answers.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(connect_loopback(port)) {
    if (!fd_) ADD_FAILURE() << "connect";
    timeval tv{20, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void send(const std::string& data) {
    ASSERT_EQ(::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
  }
  std::string reply() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd_.get(), buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  void close() { fd_.reset(); }
  // Sends `data` `step` bytes at a time, one step per `pause`, until the server answers or closes:
  // what it answered (empty when it only closed).
  std::string trickle(const std::string& data, size_t step, std::chrono::milliseconds pause) {
    for (size_t at = 0; at < data.size(); at += step) {
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(pause.count())) > 0) break;
      const std::string piece = data.substr(at, step);
      if (::send(fd_.get(), piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) break;
    }
    return reply();
  }

 private:
  UniqueFd fd_;
};

std::string upload_head(size_t length) {
  return "POST /update.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
         "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

class Upload : public WebFixture {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    if (!IsSkipped()) start({"DRAVON_WEB_UPLOAD_MAX=" + std::to_string(kUploadLimit)});
  }

  std::optional<std::string> image() const { return read_file(root("/tmp/uImage")); }
  std::vector<std::vector<std::string>> updater_starts() const {
    std::vector<std::vector<std::string>> starts;
    for (const auto& line : do_system_lines()) {
      auto cmd = split_simple_command(line);
      if (cmd && cmd->argv[0] == "update") {
        EXPECT_TRUE(cmd->background) << line;
        starts.push_back(cmd->argv);
      }
    }
    return starts;
  }
  void alive_signals_are(std::vector<std::string> values) {
    EXPECT_TRUE(eventually([&] { return watchdog_.received("alive") == values; })) << values.size();
  }
};

const std::vector<std::string> kUpdaterArgv = {"update", "-k", "/tmp/uImage", "-m", "KVQB", "-r", "3"};

TEST_F(Upload, BrowserUploadIsStoredByteForByteAndStartsTheUpdater) {
  const std::string file = random_image(300 * 1024);
  ASSERT_TRUE(write_file_atomic(root("/image.bin"), file));
  HttpReply reply = curl({"-F", "image=@" + root("/image.bin") + ";type=application/octet-stream", url("/update.cgi")});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, kRefreshLine);
  EXPECT_EQ(image(), file);
  EXPECT_THAT(updater_starts(), ElementsAre(kUpdaterArgv));
  alive_signals_are({"1"});
}

TEST_F(Upload, PartHeadersEndAtTheBlankLine) {
  const std::string file = random_image(20 * 1024);
  const std::string typed = "Content-Disposition: form-data; name=\"f\"; filename=\"u\"\r\nContent-Type: x/y";
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::string body;
    std::string stored;
  };
  const Case cases[] = {
      {"browser order", {}, multipart(typed, file), file},
      {"a header after Content-Type", {}, multipart(typed + "\r\nX-Extra: never in the image", file), file},
      {"short body", {}, multipart(typed, "tiny"), "tiny"},
      {"chunked", {"-H", "Transfer-Encoding: chunked"}, multipart(typed, file), file},
      // Without a Content-Type the image is empty, whatever an earlier upload left.
      {"no Content-Type", {}, multipart("Content-Disposition: form-data; name=\"f\"", file), ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write_file_atomic(root("/body.bin"), c.body));
    std::vector<std::string> args = {"-H", "Content-Type: multipart/form-data; boundary=XyZ", "--data-binary",
                                     "@" + root("/body.bin"), url("/update.cgi")};
    args.insert(args.begin(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(curl(args).body, kRefreshLine) << c.name;
    EXPECT_EQ(image(), c.stored) << c.name;
  }
  EXPECT_EQ(updater_starts().size(), std::size(cases));
}

TEST_F(Upload, RefusedAndBrokenUploadsStoreNothingStartNoUpdaterAndSayWhy) {
  const std::string too_large = "Firmware upload refused: larger than the 1048576 bytes an upload may have\n";
  ASSERT_TRUE(write_file_atomic(root("/big.bin"), multipart("Content-Type: x/y", std::string(kUploadLimit, 'u'))));
  // A length above the limit is refused before the watchdog hears of the upload.
  HttpReply big = curl({"-H", "Expect:", "--data-binary", "@" + root("/big.bin"), url("/update.cgi")});
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, too_large);
  EXPECT_TRUE(watchdog_.received("alive").empty());

  // Past the limit while streaming, or cut short: the watchdog is told to resume at once.
  HttpReply chunked = curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + root("/big.bin"), url("/update.cgi")});
  EXPECT_EQ(chunked.status, 413);
  EXPECT_EQ(chunked.body, too_large);
  alive_signals_are({"1", "0"});

  RawClient cut(web_->port());
  cut.send(upload_head(50000) + "--XyZ\r\nContent-Type: x/y\r\n\r\n" + std::string(1000, 'c'));
  EXPECT_TRUE(eventually([&] { return watchdog_.received("alive").size() == 3; }));
  cut.close();
  alive_signals_are({"1", "0", "1", "0"});

  EXPECT_FALSE(image());
  EXPECT_THAT(updater_starts(), IsEmpty());
}

TEST_F(Upload, AnImageThatCannotBeStoredIsRefusedWithTheReason) {
  const std::string file = random_image(4096);
  ASSERT_TRUE(write_file_atomic(root("/image.bin"), file));
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"an upload folder the server cannot write", [&] { ASSERT_EQ(::chmod(root("/tmp").c_str(), 0555), 0); },
       "Permission denied"},
  };
  // The image a user left in the shared /tmp, which the server's children (another user) cannot
  // replace there.
  if (web_children_user()) {
    cases.push_back({"an image of another user's", [&] {
                       ASSERT_EQ(::chmod(root("/tmp").c_str(), 01777), 0);
                       ASSERT_TRUE(write_file_atomic(root("/tmp/uImage"), "root's"));
                     },
                     "Operation not permitted"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    HttpReply reply = curl({"-F", "image=@" + root("/image.bin"), url("/update.cgi")});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "Firmware upload refused: the image could not be stored as /tmp/uImage (" + c.reason + ")\n");
  }
  ::chmod(root("/tmp").c_str(), 01777);
  EXPECT_THAT(updater_starts(), IsEmpty());
  std::vector<std::string> alive;
  for (size_t i = 0; i < cases.size(); ++i) alive.insert(alive.end(), {"1", "0"});
  alive_signals_are(alive);
}

TEST_F(Upload, TwoUploadsAtOnceStartOneUpdater) {
  const std::string body = multipart("Content-Type: x/y", random_image(64 * 1024));
  RawClient first(web_->port());
  first.send(upload_head(body.size()) + body.substr(0, 1000));
  // The first holds the upload lock once the watchdog has been told.
  ASSERT_TRUE(eventually([&] { return watchdog_.received("alive").size() == 1; }));

  HttpReply second = curl({"-F", "image=@/dev/null", url("/update.cgi")});
  EXPECT_EQ(second.body, "updating");

  first.send(body.substr(1000));
  EXPECT_THAT(first.reply(), ::testing::EndsWith(kRefreshLine));
  EXPECT_THAT(updater_starts(), ElementsAre(kUpdaterArgv));
  alive_signals_are({"1"});
}

// An upload still arriving after the upload time (here 3 s; at the minimum rate the server's read
// time-outs allow, a 32 MiB image would hold the upload for hours) is dropped and frees the lock.
class SlowUpload : public Upload {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    if (!IsSkipped()) start({"DRAVON_WEB_UPLOAD_TIME=3", "DRAVON_WEB_UPLOAD_MAX=" + std::to_string(kUploadLimit)});
  }
};

TEST_F(SlowUpload, IsDroppedWhenItsTimeIsUpAndFreesTheLock) {
  const std::string body = multipart("Content-Type: x/y", random_image(60 * 1024));
  RawClient slow(web_->port());
  slow.send(upload_head(body.size()));
  std::string answer;
  // 2000 bytes a second: fast enough for the server's read time-outs, 30 s for the whole body.
  std::thread sender([&] { answer = slow.trickle(body, 200, std::chrono::milliseconds(100)); });
  ASSERT_TRUE(eventually([&] { return watchdog_.received("alive").size() == 1; }));
  EXPECT_EQ(curl({"-F", "image=@/dev/null", url("/update.cgi")}).body, "updating") << "the slow upload holds the lock";
  sender.join();
  EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 408"));
  EXPECT_THAT(answer, ::testing::EndsWith("\r\n\r\nFirmware upload refused: not received within 3 seconds\n"));
  alive_signals_are({"1", "0"});
  EXPECT_FALSE(image());

  // The lock is free again: the next upload is stored and starts the updater.
  const std::string file = random_image(8 * 1024);
  ASSERT_TRUE(write_file_atomic(root("/image.bin"), file));
  EXPECT_EQ(curl({"-F", "image=@" + root("/image.bin"), url("/update.cgi")}).body, kRefreshLine);
  EXPECT_EQ(image(), file);
  EXPECT_THAT(updater_starts(), ElementsAre(kUpdaterArgv));
}

TEST_F(Upload, WhileTheUpdaterRunsNothingIsStored) {
  ASSERT_TRUE(make_dirs(root("/proc/4242")));
  ASSERT_TRUE(write_file_atomic(root("/proc/4242/cmdline"), std::string("update\0-k\0/tmp/uImage\0", 22)));
  ASSERT_TRUE(write_file_atomic(root("/image.bin"), "image"));
  HttpReply reply = curl({"-F", "image=@" + root("/image.bin"), url("/update.cgi")});
  EXPECT_EQ(reply.body, "updating");
  EXPECT_FALSE(image());
  EXPECT_TRUE(watchdog_.received("alive").empty());
}

}  // namespace
}  // namespace dravon::test
