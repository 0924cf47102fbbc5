// Portal requests of the bootstrap cycle: URL builders and the wget commands that fetch them.
#include "portal.h"

#include <cstdarg>
#include <cstdio>

#include "camera_log.h"
#include "dravon/shell.h"
#include "settings.h"
#include "shell_tools.h"

std::string formatUrl(const char* format, ...) {
  char url[kMaxUrlLength + 1];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(url, sizeof url, format, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) > kMaxUrlLength) {
    CameraLogUtil::getInstance()->toLog("URL refused: %d characters, at most %zu", n, kMaxUrlLength);
    return "";
  }
  return url;
}

std::string checkBootstrapApi(const std::string& mac, const std::string& md5) {
  const PortalSettings s = loadPortalSettings();
  return formatUrl("http://%s:%d/%s%s?MAC=%s&BOOTSTRAP_MD5=%s", s.portalHost.c_str(), s.portalPort, "",
                   "CheckBootstrap.php", mac.c_str(), md5.c_str());
}

std::string getBootstrapApi(const std::string& mac) {
  const PortalSettings s = loadPortalSettings();
  return formatUrl("http://%s:%d/%s%s?MAC=%s", s.portalHost.c_str(), s.portalPort, "", "GetBootstrap.php",
                   mac.c_str());
}

std::string myCurl(const std::string& url) {
  if (url.empty()) return "";
  return sendCmd(toCmd(false, "wget -qO- %s", dravon::shell_quote(url).c_str()));
}

bool myCurlToFile(const std::string& url, const std::string& file) {
  if (url.empty()) return false;
  const std::string cmd = toCmd(false, "wget -O %s %s", shellWord(file).c_str(), dravon::shell_quote(url).c_str());
  if (cmd.empty()) return false;
  std::printf("myCurl cmd: %s\n", cmd.c_str());
  std::printf("%s\n", cmd.c_str());
  std::fflush(stdout);
  sendCmd(cmd);
  return checkFileExist(file);
}
