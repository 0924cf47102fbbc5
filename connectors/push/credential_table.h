// Which credentials each phone app's identifier uses with the push services. The identifiers, their
// order and which set each row uses are fixed here; the sets themselves are installation data, files
// in one root-only folder (setting credentials_dir):
//   apns-cert-<row>.pem, apns-key-<row>.pem   each set named after the first row that uses it
//   apns-passphrase-A, apns-passphrase-B       the key pass phrases
//   gcm-key-1 ... gcm-key-5                    the GCM server API keys
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace push {

// Default folder of the credential sets.
constexpr const char* kDefaultCredentialsDir = "/mnt/DravonData/pushCert";

struct ApnsCredentialRow {
  std::string_view app_id;
  int certSet;         // row whose certificate file this row uses
  int keySet;          // row whose key file this row uses
  char passPhraseSet;  // 'A' or 'B'
};

struct GcmCredentialRow {
  std::string_view app_id;
  int apiKey;  // 1 to 5
};

// The two tables in search order. A lookup compares the whole identifier byte for byte
// (case-sensitive); the first equal row wins.
struct PushCredentialTable {
  static const std::array<ApnsCredentialRow, 18> apnsRows;
  static const std::array<GcmCredentialRow, 9> gcmRows;

  static const ApnsCredentialRow* findApns(std::string_view app_id);
  static const GcmCredentialRow* findGcm(std::string_view app_id);
};

// A secret in memory (key, pass phrase, API key), wiped when it goes away. Neither copied nor moved,
// so no stray copy of it is left behind.
class SecretText {
 public:
  SecretText() = default;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(); }

  std::string& value() { return text_; }
  const std::string& value() const { return text_; }
  // Overwrites the whole buffer and empties the text.
  void wipe();

 private:
  std::string text_;
};

// Reads one credential file into `out`: a regular file opened without following a link. A trailing
// line end is dropped when `one_line` (pass phrases, API keys). False when it cannot be read.
bool readCredentialFile(const std::string& path, SecretText& out, bool one_line);

struct ApnsCredentials {
  SecretText cert;
  SecretText key;
  SecretText passPhrase;
};

// The row's three files from `dir` (a board path, resolved under the root prefix). False, with the
// path of the file that could not be read in `failed_file`, when one is missing or unreadable.
bool loadApnsCredentials(const ApnsCredentialRow& row, const std::string& dir, ApnsCredentials& out,
                         std::string& failed_file);
bool loadGcmKey(const GcmCredentialRow& row, const std::string& dir, SecretText& out, std::string& failed_file);

}  // namespace push
