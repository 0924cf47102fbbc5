// Command helpers of the camera agent: command texts, running them through the shell, the MAC from
// ifconfig, the data folder, and the small text helpers.
#include "shell_tools.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "camera_log.h"
#include "dravon/paths.h"
#include "dravon/shell.h"

extern char** environ;

namespace {

constexpr char kQuietSuffix[] = " >/dev/null 2>&1";
// ifconfig's words are read as "%22s" reads them: a longer word is taken in pieces of 22.
constexpr size_t kMaxMacWord = 22;

std::string readAll(FILE* stream) {
  std::string out;
  char piece[128];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, stream)) > 0) out.append(piece, n);
  return out;
}

bool isMacText(const std::string& mac) {
  return mac.size() == 12 &&
         std::all_of(mac.begin(), mac.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

bool isToRemove(char c) { return c == ':'; }

std::string toCmd(bool quiet, const char* format, ...) {
  char text[kMaxCommandLength + 1];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  const size_t length = n < 0 ? 0 : static_cast<size_t>(n) + (quiet ? sizeof kQuietSuffix - 1 : 0);
  if (n < 0 || length > kMaxCommandLength) {
    CameraLogUtil::getInstance()->toLog("Command refused: %zu characters, at most %zu", length, kMaxCommandLength);
    return "";
  }
  std::string cmd = text;
  if (quiet) cmd += kQuietSuffix;
  return cmd;
}

std::string shellWord(const std::string& value) {
  const bool bare = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-", c);
  });
  return bare ? value : dravon::shell_quote(value);
}

std::string sendCmd(const std::string& cmd) {
  if (cmd.empty()) return "";
  std::fflush(stdout);
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return "";
  std::string out = readAll(pipe);
  ::pclose(pipe);
  return out;
}

int runCmd(const std::string& cmd) {
  if (cmd.empty()) return -1;
  std::fflush(stdout);
  // As system() runs it, except that SIGINT and SIGQUIT are not ignored while waiting: the agent's
  // exit on SIGINT must work while the bootstrap program runs too.
  const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
  pid_t pid;
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
  int status;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

bool checkFileExist(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  std::fclose(f);
  return true;
}

bool createFolderRecursive(const std::string& path) {
  return runCmd(toCmd(false, "mkdir -p %s", shellWord(path).c_str())) == 0;
}

std::string killAllCmd(const std::string& name) {
  return toCmd(false, "killall %s 1>/dev/null 2>&1", shellWord(name).c_str());
}

void killAllProc(const std::string& name) {
  const std::string cmd = killAllCmd(name);
  if (cmd.empty()) return;
  std::printf("%s\n", cmd.c_str());
  std::fflush(stdout);
  runCmd(cmd);
}

std::string getCameraFolder() { return dravon::root_path("/mnt/DravonData/tavlo"); }

std::string getCameraPath(const std::string& name) { return getCameraFolder() + "/" + name; }

std::string getMacByCommand() {
  // The lines `ifconfig | grep HWaddr` would pass on, then the first five words of them.
  std::istringstream out(sendCmd("ifconfig"));
  std::string lines;
  for (std::string line; std::getline(out, line);)
    if (line.find("HWaddr") != std::string::npos) lines += line + '\n';
  std::vector<std::string> words;
  for (size_t i = 0; words.size() < 5;) {
    while (i < lines.size() && std::isspace(static_cast<unsigned char>(lines[i]))) ++i;
    if (i == lines.size()) break;
    const size_t start = i;
    while (i < lines.size() && i - start < kMaxMacWord && !std::isspace(static_cast<unsigned char>(lines[i]))) ++i;
    words.push_back(lines.substr(start, i - start));
  }
  if (words.size() < 5) return "";
  std::string mac = words[4];
  mac.erase(std::remove_if(mac.begin(), mac.end(), isToRemove), mac.end());
  return isMacText(mac) ? mac : "";
}

std::vector<std::string>& split(const std::string& text, char delim, std::vector<std::string>& out) {
  std::istringstream in(text);
  int empties = 0;
  for (std::string field; std::getline(in, field, delim);) {
    if (!field.empty() && field.back() == '\r') field.pop_back();
    if (!field.empty()) {
      out.push_back(field);
    } else if (++empties == 2) {
      break;
    }
  }
  return out;
}

std::vector<std::string> split(const std::string& text, char delim) {
  std::vector<std::string> out;
  return split(text, delim, out);
}

std::string getFirstLine(const std::string& text) {
  if (text.empty()) return "";
  const std::vector<std::string> lines = split(text, '\n');
  if (lines.empty()) return "";
  const std::vector<std::string> parts = split(lines.front(), '\r');
  return parts.empty() ? "" : parts.front();
}

int strIndexOf(const std::string& haystack, const std::string& needle) {
  const size_t pos = haystack.find(needle);
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}
