// Command helpers of the camera agent. Every outside action (downloads, the MAC, folders, kills) is a
// command line run through /bin/sh, as on the board, with the tools found on PATH. A value placed in
// a command is either one of the agent's own (a checked MAC, a digest, a fixed name) or quoted here.
#pragma once

#include <string>
#include <vector>

// Longest command text; a longer one is refused (never cut) and logged.
inline constexpr size_t kMaxCommandLength = 1023;

// The predicate with which colons are removed from the MAC.
bool isToRemove(char c);

// The formatted command, with " >/dev/null 2>&1" appended when quiet; empty text (and a log line)
// when it would exceed kMaxCommandLength. Helpers that run commands run nothing for empty text.
std::string toCmd(bool quiet, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A path (or name) as a word of a command: bare when it holds only letters, digits and "/._-",
// else between single quotes with every ' written as '\''.
std::string shellWord(const std::string& value);

// Runs cmd through the shell and returns its whole standard output; empty when it cannot start.
// Blocks until the command ends.
std::string sendCmd(const std::string& cmd);

// Runs cmd through /bin/sh and waits for it, with standard output flushed first so the command's
// lines follow the agent's; the wait status, or -1 for an empty (refused) command or one that could
// not start.
int runCmd(const std::string& cmd);

// True when the file can be opened for reading.
bool checkFileExist(const std::string& path);

// "mkdir -p <path>"; true when it exits with 0.
bool createFolderRecursive(const std::string& path);

// "killall <name> 1>/dev/null 2>&1", the command killAllProc prints and runs.
std::string killAllCmd(const std::string& name);
// Prints killAllCmd(name) on a line of its own and runs it; the exit status is not looked at.
void killAllProc(const std::string& name);

// The agent's data folder "/mnt/DravonData/tavlo" under the root prefix, and a file in it.
std::string getCameraFolder();
std::string getCameraPath(const std::string& name);

// The gateway's MAC: the fifth word of the "HWaddr" lines of `ifconfig` without its colons, e.g.
// 001122AABBCC. Empty when there is none or it is not 12 hex digits (it goes into command lines
// and the bootstrap's argument).
std::string getMacByCommand();

// Fields of text split at delim: a trailing carriage return is taken off each field, empty fields
// are skipped, and the second empty field ends the split. The first form appends to out (not
// cleared) and returns it.
std::vector<std::string>& split(const std::string& text, char delim, std::vector<std::string>& out);
std::vector<std::string> split(const std::string& text, char delim);

// The first line of text without its line end; empty when there is none.
std::string getFirstLine(const std::string& text);

// Position of the first needle in haystack, or -1.
int strIndexOf(const std::string& haystack, const std::string& needle);
