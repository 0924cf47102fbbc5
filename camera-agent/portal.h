// The camera-cloud portal's two bootstrap requests and the downloads through wget. The portal speaks
// plain HTTP on portalHost; answers are read from wget's standard output.
#pragma once

#include <string>

// Longest URL; a longer one is refused (never cut: a cut URL asks for something else) and logged.
inline constexpr size_t kMaxUrlLength = 255;

// The formatted URL; empty text (and a log line) when longer than kMaxUrlLength.
std::string formatUrl(const char* format, ...) __attribute__((format(printf, 1, 2)));

// http://<portalHost>:<port>/CheckBootstrap.php?MAC=<mac>&BOOTSTRAP_MD5=<md5>
std::string checkBootstrapApi(const std::string& mac, const std::string& md5);
// http://<portalHost>:<port>/GetBootstrap.php?MAC=<mac>
std::string getBootstrapApi(const std::string& mac);

// The body of the answer ("wget -qO- '<url>'"); empty when nothing could be fetched.
std::string myCurl(const std::string& url);

// Downloads onto file itself ("wget -O <file> '<url>'", both command lines printed first); true when
// the file exists afterwards, which may be an older copy or a partial file.
bool myCurlToFile(const std::string& url, const std::string& file);
