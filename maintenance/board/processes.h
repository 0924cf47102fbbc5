// Process and kernel actions on the board behind the same seam as sync and restart: signalling
// programs by name, starting the gateway's programs and the outside tools, unloading drivers,
// dropping the page cache. On the board they act (killall by argument vector, the other fixed
// command lines through the board's shell). Under a root prefix each is one line of record_path() with its command line, and only what stays
// inside the root happens: a killall signals the processes of this root (ProcReader), a start runs
// the program by argument vector; rmmod and drop_caches are only recorded.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace dravon::board {

// The folder the gateway's own programs are started from; "" (the default) finds them on PATH.
void set_programs_dir(const std::string& dir);

// "killall NAME", or "killall -SIGUSR1 NAME" for another signal than SIGTERM; on the board the
// killall program (found as start_program finds it) runs with these words as its arguments, waited
// for; no shell reads them.
void killall(const std::string& name, int sig = SIGTERM);
// A fixed command line that starts one of the gateway's programs, usually in the background
// ("app &", "dravon-sdk -u /dev/ttyS0 &"): through the shell and waited for on the board; under a
// root prefix its words are started as start_program does (detached for a trailing '&').
void start_line(const std::string& line);
// "rmmod -f MODULE".
void rmmod(const std::string& module);
// "echo 1 > /proc/sys/vm/drop_caches".
void drop_caches();

enum class Wait { detached, for_exit };
// Starts argv[0] with its arguments directly, without a shell: from the programs folder when it
// holds it, else found on PATH, with argv[0] as given. Detached: neither waited for nor kept as a
// child; 0 once it runs. For_exit: its exit status. -1 when it cannot be started at all (or did
// not exit normally). Under a root prefix the words are recorded first, those at the `masked`
// positions (secrets) as "***".
int start_program(const std::vector<std::string>& argv, Wait wait, const std::vector<size_t>& masked = {});

// fork() without the atfork handlers: async-signal-safe, so a signal handler or the child of a
// threaded process may call it.
pid_t fork_plain();

}  // namespace dravon::board
