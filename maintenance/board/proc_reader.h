// The process table as /proc shows it, read through one folder that tests point at a fixture tree.
// Under a root prefix only the processes whose environment holds the same DRAVON_ROOT are seen, so
// the tests and the demo never see, measure or signal the machine's other processes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace dravon::board {

class ProcReader {
 public:
  explicit ProcReader(std::string folder = "/proc");

  const std::string& folder() const { return folder_; }

  // The process ids of this root (entries whose whole name is a decimal number), in directory
  // order; nothing when the folder cannot be opened (errno tells why).
  std::optional<std::vector<long>> processes() const;
  // The first line of <folder>/<pid>/<file>, at most 511 bytes, its newline kept; nothing when the
  // file cannot be read.
  std::optional<std::string> first_line(long pid, const std::string& file) const;
  // The program word of a process: its command line up to the first NUL ("" for kernel threads
  // and zombies); nothing when unreadable.
  std::optional<std::string> program(long pid) const;
  // A whole file below the folder ("stat", "uptime", "<pid>/stat"); nothing when unreadable.
  std::optional<std::string> read(const std::string& relative) const;
  // The real and effective user ids of a process ("Uid:" of its status); nothing when unreadable.
  struct Uids {
    uid_t real, effective;
  };
  std::optional<Uids> uids(long pid) const;
  // Whether the process belongs to this root: always without a root prefix, else when its
  // environment holds DRAVON_ROOT with the same folder.
  bool in_this_root(long pid) const;

 private:
  std::string folder_;
};

// Sends `sig` to every process of this root (other than the caller) whose program word ends in
// `name` after its last '/', or whose kernel name is `name` cut to 15 characters. The number of
// processes signalled.
int signal_named(const ProcReader& procs, const std::string& name, int sig);

}  // namespace dravon::board
