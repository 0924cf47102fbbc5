// Further operations for the camera-cloud services the bootstrap program deals with: portal and
// backend URL builders, the programs and configuration files of each service, their killers, three
// requests through curl and the date. The agent's cycle calls none of them.
#pragma once

#include <map>
#include <string>

// The address of a camera-cloud backend.
struct BackendServer {
  std::string host;  // the URL's host and the "Server" query value
  std::string port;  // the "Port" query value
  int httpPort = 0;  // the TCP port of the backend URLs
};

inline const std::string WEBSOCKET_PROC = "ws-client";
inline const std::string WEBSOCKET_CONFIG = "TAVLO-WS.config";
inline const std::string CURL_BINARY = "curl";
inline const std::string OPENVPN_PROC = "openvpn";
inline const std::string OPENVPN_CONFIG = "TAVLO.ovpn";
inline const std::string HTTP_OK_TEXT = "200 OK";

// Local path of a file to its bare name (program lists) or to the URL it is fetched from
// (configuration lists), sorted by path.
using FileList = std::map<std::string, std::string>;

// Portal URLs on portalHost (an empty text when one would exceed 255 characters, as for every
// builder here).
std::string allowedToConnectApi(const std::string& mac, const std::string& vendor);
std::string getVpnServerApi(const std::string& mac, const std::string& vendor);
std::string getBeHttpPortApi(const std::string& mac, const std::string& server, const std::string& vendor);
std::string sendNotifyApi();

// Backend URLs on a BackendServer's host and httpPort.
std::string checkCameraBinaryApi(const std::string& mac, const std::string& binaryName, const std::string& binaryMd5,
                                 const BackendServer& server);
std::string getCameraBinaryApi(const std::string& mac, const std::string& binaryName, const BackendServer& server);
std::string sdSignalApi(const std::string& mac, const std::string& status, const BackendServer& server);

// A shared library's path in the data folder.
std::string getLibPath(const std::string& name);

FileList getWebsocketBinaries();
FileList getOpenvpnBinaries();
FileList getRtmpdBinaries();
FileList getAudioProxyBinaries();
FileList getP2pPlusBinaries();
FileList getP2pPlusJingleBinaries();

// Prints "try to get: <url>" on standard error first.
FileList getWebsocketConfigs(const std::string& mac, const BackendServer& server, const std::string& vendor);
FileList getOpenvpnConfigs(const std::string& mac, const BackendServer& server, const std::string& vendor);
FileList getRtmpdConfigs(const std::string& mac, const BackendServer& server);

void killAllWebsocketClients();
void killAllOpenvpns();
void killAllRtmpds();
void killAllAudioProxies();
void killAllP2pPlus();
void killAllP2pPlusJingles();

// "curl --silent --connect-timeout <c> --max-time <m>", with " --digest" when digest is set.
std::string getCurlPrefix(bool digest, int connectTimeout, int maxTime);
// True when the answer's head holds "200 OK" (7 s to connect, 30 s in all).
bool curlHead(const std::string& url, bool digest);
// The body of the answer.
std::string curlGet(const std::string& url, bool digest);
// Downloads into file (300 s in all); true when the file exists afterwards, an earlier copy included.
bool curlToFile(const std::string& url, const std::string& file, bool digest);

// The first line of `date`, at most 255 characters, without its line end.
std::string getDateByCommand();
