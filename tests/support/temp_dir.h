// A temporary folder for a test, removed with everything in it when the object goes away.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace dravon::test {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "dravon-test") {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    ::chmod(path_.c_str(), 0755);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& sub) const { return path_ + (sub.empty() || sub[0] == '/' ? "" : "/") + sub; }

 private:
  std::string path_;
};

// A temporary folder set as DRAVON_ROOT, with an empty log device at dev/logmsg; the previous
// DRAVON_ROOT comes back when it goes away.
class TempRoot : public TempDir {
 public:
  TempRoot() : TempDir("dravon-root") {
    make_device(path());
    if (const char* prev = getenv("DRAVON_ROOT")) previous_ = prev;
    setenv("DRAVON_ROOT", path().c_str(), 1);
  }
  ~TempRoot() {
    if (previous_.empty())
      unsetenv("DRAVON_ROOT");
    else
      setenv("DRAVON_ROOT", previous_.c_str(), 1);
  }

  // Creates the empty log device dev/logmsg under `root`, writable by every user as the board's
  // device is (a server's children may run as another user than the test).
  static bool make_device(const std::string& root) {
    std::error_code ec;
    std::filesystem::create_directories(root + "/dev", ec);
    std::string device = root + "/dev/logmsg";
    FILE* f = fopen(device.c_str(), "w");
    return f && fclose(f) == 0 && ::chmod(device.c_str(), 0666) == 0;
  }

 private:
  std::string previous_;
};

}  // namespace dravon::test
