// The media peers of the camera tests and benchmark: a real Apache with a Digest-protected folder
// "snap" (user "admin", password kPassword, realm "camera") holding pictures, and a mod_dav folder
// "dav" that takes uploads by PUT; "plain" takes none. Started as the web tests' server is.
#pragma once

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "dravon/fileio.h"
#include "web_server.h"

namespace dravon::test {

inline const std::string kRealm = "camera";
// Longer than 16 bytes: the whole record's password must reach the picture and stream servers.
inline const std::string kPassword = "Kp7-" + std::string(36, 'z');

inline std::string Md5Hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr);
  std::string out;
  char h[3];
  for (unsigned i = 0; i < len; ++i) {
    snprintf(h, sizeof h, "%02x", md[i]);
    out += h;
  }
  return out;
}

// Apache with a Digest-protected folder "snap" and a mod_dav folder "dav" that takes PUT.
inline std::string ApacheConfig() {
  const std::string mods = APACHE_MODULES_DIR;
  std::string c = "ServerRoot \"{{RUN_DIR}}\"\nServerName 127.0.0.1\nListen {{LISTEN}}\n"
                  "PidFile \"{{RUN_DIR}}/httpd.pid\"\nErrorLog \"{{RUN_DIR}}/error.log\"\n"
                  "DefaultRuntimeDir \"{{RUN_DIR}}\"\nLogLevel warn\n{{USER}}\n";
  for (const char* m : {"mpm_prefork", "authz_core", "authn_core", "authn_file", "authz_user", "auth_digest", "dav",
                        "dav_fs"})
    c += std::string("LoadModule ") + m + "_module " + mods + "/mod_" + m + ".so\n";
  c += "StartServers 2\nMinSpareServers 1\nMaxSpareServers 4\n"
       "DocumentRoot \"{{DOC_ROOT}}\"\n<Directory \"{{DOC_ROOT}}\">\n  Require all granted\n</Directory>\n"
       "<Directory \"{{DOC_ROOT}}/snap\">\n  AuthType Digest\n  AuthName \"" + kRealm + "\"\n"
       "  AuthDigestProvider file\n  AuthUserFile \"{{DOC_ROOT}}/../digest\"\n  Require valid-user\n</Directory>\n"
       "DavLockDB \"{{DOC_ROOT}}/../davlock/lock\"\n"
       "<Directory \"{{DOC_ROOT}}/dav\">\n  Dav On\n</Directory>\n";
  return c;
}

class MediaPeers {
 public:
  explicit MediaPeers(const std::string& root) : root_(root) {
    make_dirs(root + "/www/snap");
    make_dirs(root + "/www/dav");
    make_dirs(root + "/www/plain");
    make_dirs(root + "/davlock");
    if (auto u = web_children_user()) {
      for (const char* d : {"/www/dav", "/davlock"})
        if (chown((root + d).c_str(), u->uid, u->gid) != 0) throw std::runtime_error(std::string("chown ") + d);
    }
    write_file_atomic(root + "/digest", "admin:" + kRealm + ":" + Md5Hex("admin:" + kRealm + ":" + kPassword) + "\n");
    // A picture of JPEG's shape with random content, and one a byte over the cap.
    std::mt19937 gen(7);
    std::string jpeg = "\xFF\xD8\xFF\xE0";
    for (int i = 0; i < 150000; ++i) jpeg += static_cast<char>(gen());
    jpeg += "\xFF\xD9";
    jpeg_ = jpeg;
    write_file_atomic(root + "/www/snap/cam.jpg", jpeg_);
    write_file_atomic(root + "/www/snap/huge.jpg", std::string(0x200001, 'j'));
    write_file_atomic(root + "/www/snap/cap.jpg", std::string(0x200000, 'c'));
    server_ = std::make_unique<WebServer>(root, WebServer::Config{ApacheConfig()});
  }
  std::string url(const std::string& path) const { return server_->url(path); }
  std::string uploaded(const std::string& name) const { return read_file(root_ + "/www/dav/" + name).value_or(""); }
  const std::string& jpeg() const { return jpeg_; }
  // Puts a picture of `bytes` random bytes at "snap/<name>".
  void add_picture(const std::string& name, size_t bytes) {
    std::mt19937 gen(11);
    std::string data(bytes, '\0');
    for (char& c : data) c = static_cast<char>(gen());
    write_file_atomic(root_ + "/www/snap/" + name, data);
  }

 private:
  std::string root_, jpeg_;
  std::unique_ptr<WebServer> server_;
};

}  // namespace dravon::test
