// What a local user can plant at the path of a log or record file before its writer comes, and a
// check that the writer neither writes through it nor blocks on it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "dravon/fileio.h"
#include "dravon/unique_fd.h"

namespace dravon::test {

// foreign_file: a regular file that another user (nobody) made first; planting it needs root.
enum class Planted { symlink, dangling_symlink, hard_link, fifo, fifo_with_reader, foreign_file };
constexpr uid_t kForeignUid = 65534;

inline const char* planted_name(Planted p) {
  switch (p) {
    case Planted::symlink: return "symlink";
    case Planted::dangling_symlink: return "dangling symlink";
    case Planted::hard_link: return "hard link";
    case Planted::fifo: return "FIFO";
    case Planted::fifo_with_reader: return "FIFO with a reader";
    case Planted::foreign_file: return "another user's file";
  }
  return "?";
}

constexpr Planted kAllPlanted[] = {Planted::symlink, Planted::dangling_symlink, Planted::hard_link, Planted::fifo,
                                   Planted::fifo_with_reader};
// With another user's file, for writers of a file of their own; some files (the log device, the
// board record) are shared by several users on purpose.
constexpr Planted kAllPlantedWithForeign[] = {Planted::symlink, Planted::dangling_symlink, Planted::hard_link,
                                              Planted::fifo, Planted::fifo_with_reader, Planted::foreign_file};

// Plants `what` at `path`, aimed at `outside` (a file elsewhere, made here with known content).
// The open reader of a FIFO, when there is one, is kept in `reader`.
class Plant {
 public:
  static constexpr const char* kOutsideText = "outside, untouched\n";

  Plant(Planted what, const std::string& path, const std::string& outside)
      : what_(what), path_(path), outside_(outside) {
    make_dirs(path.substr(0, path.rfind('/')));
    make_dirs(outside.substr(0, outside.rfind('/')));
    ::unlink(path.c_str());
    if (what != Planted::dangling_symlink) {
      EXPECT_TRUE(write_file_atomic(outside, kOutsideText));
    }
    switch (what) {
      case Planted::symlink:
        EXPECT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
        break;
      case Planted::dangling_symlink:
        ::unlink(outside.c_str());
        EXPECT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
        break;
      case Planted::hard_link:
        EXPECT_EQ(::link(outside.c_str(), path.c_str()), 0);
        break;
      case Planted::fifo:
      case Planted::fifo_with_reader:
        EXPECT_EQ(::mkfifo(path.c_str(), 0666), 0);
        if (what == Planted::fifo_with_reader) {
          reader_.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        }
        break;
      case Planted::foreign_file:
        EXPECT_TRUE(write_file_atomic(path, kOutsideText));
        EXPECT_EQ(::chown(path.c_str(), kForeignUid, kForeignUid), 0) << "planting another user's file needs root";
        break;
    }
  }

  // The outside file is as it was (or still absent), the planted entry is still there, and no
  // byte went into the FIFO.
  void expect_untouched() const {
    SCOPED_TRACE(planted_name(what_));
    struct stat st;
    if (what_ == Planted::dangling_symlink) {
      EXPECT_NE(::lstat(outside_.c_str(), &st), 0) << "the link's target was created";
    } else {
      EXPECT_EQ(read_file(outside_).value_or("<missing>"), kOutsideText);
    }
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    const bool is_link = what_ == Planted::symlink || what_ == Planted::dangling_symlink;
    const bool is_fifo = what_ == Planted::fifo || what_ == Planted::fifo_with_reader;
    EXPECT_EQ(S_ISLNK(st.st_mode), is_link);
    EXPECT_EQ(S_ISFIFO(st.st_mode), is_fifo);
    if (what_ == Planted::foreign_file) {
      EXPECT_EQ(st.st_uid, kForeignUid);
      EXPECT_EQ(read_file(path_).value_or("<missing>"), kOutsideText);
    }
    if (reader_) {
      char byte;
      EXPECT_LE(::read(reader_.get(), &byte, 1), 0) << "something was written into the FIFO";
    }
  }

 private:
  Planted what_;
  std::string path_, outside_;
  UniqueFd reader_;
};

// Runs `writer` in a child process; true when it ended within `limit` (a blocked child is killed).
inline bool ends_within(const std::function<void()>& writer, std::chrono::milliseconds limit) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    writer();
    _exit(0);
  }
  if (pid < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}

}  // namespace dravon::test
