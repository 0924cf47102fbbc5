// Further portal, backend, configuration, curl and process operations of the camera agent.
#include "services.h"

#include <algorithm>
#include <cstdio>

#include "dravon/shell.h"
#include "portal.h"
#include "settings.h"
#include "shell_tools.h"

namespace {

constexpr size_t kMaxDateLine = 255;

std::string portalApi(const char* endpoint) {
  const PortalSettings s = loadPortalSettings();
  return formatUrl("http://%s:%d/%s%s", s.portalHost.c_str(), s.portalPort, "", endpoint);
}

// The configuration URLs share one form: host, httpPort, endpoint, then MAC, Server, Port, Vendor.
std::string configApi(const char* endpoint, const std::string& mac, const BackendServer& server,
                      const std::string& vendor) {
  return formatUrl("http://%s:%d/backend_service/%s?MAC=%s&Server=%s&Port=%s&Vendor=%s", server.host.c_str(),
                   server.httpPort, endpoint, mac.c_str(), server.host.c_str(), server.port.c_str(), vendor.c_str());
}

FileList programs(std::initializer_list<std::string> names) {
  FileList list;
  for (const auto& name : names) list[getCameraPath(name)] = name;
  return list;
}

}  // namespace

std::string allowedToConnectApi(const std::string& mac, const std::string& vendor) {
  const PortalSettings s = loadPortalSettings();
  return formatUrl("http://%s:%d/%s%s?MAC=%s&Vendor=%s", s.portalHost.c_str(), s.portalPort, "",
                   "AllowedToConnect.php", mac.c_str(), vendor.c_str());
}

std::string getVpnServerApi(const std::string& mac, const std::string& vendor) {
  const PortalSettings s = loadPortalSettings();
  return formatUrl("http://%s:%d/%s%s?MAC=%s&Vendor=%s", s.portalHost.c_str(), s.portalPort, "", "GetVPNServer.php",
                   mac.c_str(), vendor.c_str());
}

std::string getBeHttpPortApi(const std::string& mac, const std::string& server, const std::string& vendor) {
  const PortalSettings s = loadPortalSettings();
  return formatUrl("http://%s:%d/%s%s?MAC=%s&Server=%s&Vendor=%s", s.portalHost.c_str(), s.portalPort, "",
                   "GetBeHttpPort.php", mac.c_str(), server.c_str(), vendor.c_str());
}

std::string sendNotifyApi() { return portalApi("monitor/SendNotify.php"); }

std::string checkCameraBinaryApi(const std::string& mac, const std::string& binaryName, const std::string& binaryMd5,
                                 const BackendServer& server) {
  return formatUrl("http://%s:%d/backend_service/%s?mac=%s&binary_name=%s&binary_md5=%s", server.host.c_str(),
                   server.httpPort, "checkCameraBinary.php", mac.c_str(), binaryName.c_str(), binaryMd5.c_str());
}

std::string getCameraBinaryApi(const std::string& mac, const std::string& binaryName, const BackendServer& server) {
  return formatUrl("http://%s:%d/backend_service/%s?mac=%s&binary_name=%s", server.host.c_str(), server.httpPort,
                   "getCameraBinary.php", mac.c_str(), binaryName.c_str());
}

std::string sdSignalApi(const std::string& mac, const std::string& status, const BackendServer& server) {
  return formatUrl("http://%s:%d/backend_service/%s?MAC=%s&Status=%s", server.host.c_str(), server.httpPort,
                   "sdSignal.php", mac.c_str(), status.c_str());
}

std::string getLibPath(const std::string& name) { return getCameraFolder() + "/" + name; }

FileList getWebsocketBinaries() { return programs({WEBSOCKET_PROC, CURL_BINARY}); }

FileList getOpenvpnBinaries() {
  FileList list = programs({OPENVPN_PROC});
  for (const char* lib : {"liblzo2.so.2", "libssl.so.1.0.0", "libcrypto.so.1.0.0"}) list[getLibPath(lib)] = lib;
  return list;
}

FileList getRtmpdBinaries() { return programs({"rtmpd"}); }
FileList getAudioProxyBinaries() { return programs({"audio_proxy"}); }
FileList getP2pPlusBinaries() { return programs({"p2p_plus"}); }
FileList getP2pPlusJingleBinaries() { return programs({"p2p_plus_jingle"}); }

FileList getWebsocketConfigs(const std::string& mac, const BackendServer& server, const std::string& vendor) {
  const std::string url = configApi("GetWebsocketConfig.php", mac, server, vendor);
  std::fprintf(stderr, "try to get: %s\n", url.c_str());
  return {{getCameraPath(WEBSOCKET_CONFIG), url}};
}

FileList getOpenvpnConfigs(const std::string& mac, const BackendServer& server, const std::string& vendor) {
  return {{getCameraPath(OPENVPN_CONFIG), configApi("GetVPNConfig.php", mac, server, vendor)},
          {getCameraPath("ca.crt"), configApi("GetCACertificate.php", mac, server, vendor)},
          {getCameraPath("client1.crt"), configApi("GetClientCertificate.php", mac, server, vendor)},
          {getCameraPath("client1.key"), configApi("GetClientKey.php", mac, server, vendor)}};
}

FileList getRtmpdConfigs(const std::string& mac, const BackendServer& server) {
  return {{getCameraPath("rtmpd.lua"), formatUrl("http://%s:%d/backend_service/getCameraRtmpdConfig.php?mac=%s",
                                                 server.host.c_str(), server.httpPort, mac.c_str())}};
}

void killAllWebsocketClients() { killAllProc(WEBSOCKET_PROC); }
void killAllOpenvpns() { killAllProc(OPENVPN_PROC); }
void killAllRtmpds() { killAllProc("rtmpd"); }
void killAllAudioProxies() { killAllProc("audio_proxy"); }
void killAllP2pPlus() { killAllProc("p2p_plus"); }
void killAllP2pPlusJingles() { killAllProc("p2p_plus_jingle"); }

std::string getCurlPrefix(bool digest, int connectTimeout, int maxTime) {
  char prefix[96];
  std::snprintf(prefix, sizeof prefix, "curl --silent --connect-timeout %d --max-time %d%s", connectTimeout, maxTime,
                digest ? " --digest" : "");
  return prefix;
}

bool curlHead(const std::string& url, bool digest) {
  if (url.empty()) return false;
  const std::string head = sendCmd(
      toCmd(false, "%s -I %s", getCurlPrefix(digest, 7, 30).c_str(), dravon::shell_quote(url).c_str()));
  return head.find(HTTP_OK_TEXT) != std::string::npos;
}

std::string curlGet(const std::string& url, bool digest) {
  if (url.empty()) return "";
  return sendCmd(toCmd(false, "%s %s", getCurlPrefix(digest, 7, 30).c_str(), dravon::shell_quote(url).c_str()));
}

bool curlToFile(const std::string& url, const std::string& file, bool digest) {
  if (url.empty()) return false;
  sendCmd(toCmd(false, "%s %s -o %s", getCurlPrefix(digest, 7, 300).c_str(), dravon::shell_quote(url).c_str(),
                shellWord(file).c_str()));
  return checkFileExist(file);
}

std::string getDateByCommand() {
  const std::string out = sendCmd("date");
  return out.substr(0, std::min(out.find('\n'), kMaxDateLine));
}
