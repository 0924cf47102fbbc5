// A folder of files for Apache to serve through a tunnel: Apache from the web module's test
// configuration with the module's own lines left out (these tests need no bus, and a sanitizer build
// of the module cannot load), and a large file of random bytes to fetch.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <random>
#include <string>

namespace velmor::test {

inline std::string replace_all(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
    text.replace(at, what.size(), with);
  return text;
}

// `size` bytes drawn from `seed`, readable by the server's user.
inline void write_random_file(const std::string& path, size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::mt19937 random(seed);
  for (auto& c : bytes) c = static_cast<char>(random());
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), 0644);
}

// Writes <runDir>/httpd.conf serving `docRoot` on `listen` (IP:PORT); its path.
inline std::string write_static_apache_conf(const std::string& listen, const std::string& runDir,
                                            const std::string& docRoot) {
  std::ifstream in(DRAVON_HTTPD_TEMPLATE);
  std::string line, conf;
  bool location = false;
  while (std::getline(in, line)) {
    if (line.find("dravon_module") != std::string::npos) continue;
    if (line.rfind("<Location", 0) == 0) location = true;
    if (!location) conf += line + "\n";
    if (line.rfind("</Location>", 0) == 0) location = false;
  }
  conf = replace_all(conf, "{{LISTEN}}", listen);
  conf = replace_all(conf, "{{RUN_DIR}}", runDir);
  conf = replace_all(conf, "{{DOC_ROOT}}", docRoot);
  conf = replace_all(conf, "{{USER}}", ::geteuid() == 0 ? "User www-data\nGroup www-data" : "");
  std::ofstream(runDir + "/httpd.conf") << conf;
  return runDir + "/httpd.conf";
}

}  // namespace velmor::test
