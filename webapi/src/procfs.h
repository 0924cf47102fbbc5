// Process look-ups in /proc (under DRAVON_ROOT) that the web module's handlers use: is a program
// running, how much virtual memory a process holds.
#pragma once

#include <sys/types.h>

namespace dravon::webapi {

// Pid of the first process (in directory order) whose command line's first word is exactly
// `name`, or -1. A process with an empty command line never matches.
pid_t proc_find(const char* name);
// "VmSize" of the process in kB, or -1.
long getVmSize(pid_t pid);
// The decimal number that starts at the first digit of a /proc status line; 0 when it has none.
long parseLine(const char* line);

}  // namespace dravon::webapi
