// Stand-ins for the push senders apnsnotify and gcmnotify, first on PATH: each run appends its
// program name, its argument count and its arguments, NUL-separated, to "calls" in its folder. A
// file "slow" makes every run take 200 ms; a file "hang" makes the next run hang (and is removed);
// a run that starts while another is running notes it in "overlap".
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>

#include <string>
#include <vector>

#include "dravon/fileio.h"
#include "temp_dir.h"

namespace app::test {

struct SenderCall {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const SenderCall& o) const { return program == o.program && args == o.args; }
};

inline std::ostream& operator<<(std::ostream& os, const SenderCall& c) {
  os << c.program << "(";
  for (const std::string& a : c.args) os << "[" << a << "]";
  return os << ")";
}

class PushStandIns {
 public:
  PushStandIns() : dir_(), oldPath_(getenv("PATH") ? getenv("PATH") : "") {
    const char* script =
        "#!/bin/sh\n"
        "dir=$(dirname \"$0\")\n"
        "[ -e \"$dir/busy\" ] && printf x >> \"$dir/overlap\"\n"
        ": > \"$dir/busy\"\n"
        "[ -e \"$dir/slow\" ] && sleep 0.2\n"
        "{ printf '%s\\0' \"$(basename \"$0\")\" \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } >> \"$dir/calls\"\n"
        "rm -f \"$dir/busy\"\n"
        "if [ -e \"$dir/hang\" ]; then rm -f \"$dir/hang\"; exec sleep 60; fi\n";
    for (const char* name : {"apnsnotify", "gcmnotify", "mail"}) {
      std::string path = dir_.path() + "/" + name;
      dravon::write_file_atomic(path, script);
      ::chmod(path.c_str(), 0755);
    }
    setenv("PATH", (dir_.path() + ":" + oldPath_).c_str(), 1);
  }
  ~PushStandIns() { setenv("PATH", oldPath_.c_str(), 1); }

  void slow(bool on) { flag("slow", on); }
  void hangNext() { flag("hang", true); }
  bool overlapped() const { return dravon::read_file(dir_.path() + "/overlap").has_value(); }

  std::vector<SenderCall> calls() const {
    std::string text = dravon::read_file(dir_.path() + "/calls").value_or("");
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
      fields.push_back(text.substr(start, nul - start));
    std::vector<SenderCall> out;
    for (size_t i = 0; i + 1 < fields.size();) {
      SenderCall call{fields[i], {}};
      size_t n = std::stoul(fields[i + 1]);
      i += 2;
      for (size_t k = 0; k < n && i < fields.size(); ++k) call.args.push_back(fields[i++]);
      out.push_back(std::move(call));
    }
    return out;
  }

 private:
  void flag(const char* name, bool on) {
    std::string path = dir_.path() + "/" + name;
    if (on)
      dravon::write_file_atomic(path, "");
    else
      ::unlink(path.c_str());
  }

  dravon::test::TempDir dir_;
  std::string oldPath_;
};

}  // namespace app::test
