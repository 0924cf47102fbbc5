// The push credential table and the reading of its credential files.
#include "credential_table.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dravon/paths.h"
#include "dravon/unique_fd.h"

namespace push {

const std::array<ApnsCredentialRow, 18> PushCredentialTable::apnsRows = {{
    {"me.quorv.enterprise.dravon.home-automation", 1, 1, 'A'},
    {"me.quorv.dravon.nivoLoom", 2, 2, 'A'},
    {"me.quorv.enterprise.tessiv", 3, 3, 'A'},
    {"me.quorv.enterprise.corvane.smarthome", 4, 4, 'A'},
    {"com.marlesk.dravon.smarthome-product", 5, 5, 'B'},
    {"com.marlesk.dravon.smarthome-develop", 6, 6, 'B'},
    {"com.dravon.nivoLoom", 7, 7, 'A'},
    {"com.dravon.nivoLoom2", 7, 7, 'A'},
    {"com.dravon.newNivoLoom", 7, 7, 'A'},
    {"com.dabrel.myHome", 10, 10, 'A'},
    {"com.brevolt.smartlife", 11, 11, 'A'},
    {"com.brevolt.nivoloom", 12, 12, 'A'},
    {"com.hovenne.nivoloom", 13, 12, 'A'},
    {"com.quintam.nivoloom", 14, 14, 'A'},
    {"com.rubelo.nivoloom", 15, 14, 'A'},
    {"com.zelvik.nivoloom", 16, 14, 'A'},
    {"com.fenmaro.nivoloom", 17, 14, 'A'},
    {"com.ostrane.smarthome", 18, 12, 'A'},
}};

const std::array<GcmCredentialRow, 9> PushCredentialTable::gcmRows = {{
    {"me.quorv.enterprise.dravon.home-automation", 1},
    {"me.quorv.dravon.nivoLoom", 1},
    {"me.quorv.enterprise.tessiv", 1},
    {"me.quorv.enterprise.corvane.smarthome", 1},
    {"com.marlesk.dravon.smarthome", 2},
    {"com.dravon.newNivoLoom", 3},
    {"com.dravon.nivoLoom", 4},
    {"com.dravon.nivoLoom2", 3},
    {"com.dabrel.myHome", 5},
}};

namespace {

template <class Rows>
const typename Rows::value_type* find_row(const Rows& rows, std::string_view app_id) {
  for (const auto& row : rows)
    if (row.app_id == app_id) return &row;
  return nullptr;
}

// Credential files are small; anything larger is not one.
constexpr off_t kMaxCredentialFile = 64 * 1024;

std::string in_dir(const std::string& dir, const std::string& name) {
  std::string d = dravon::root_path(dir);
  if (d.empty() || d.back() != '/') d += '/';
  return d + name;
}

// Reads one file; on failure names it in `failed_file`.
bool read_named(const std::string& path, SecretText& out, bool one_line, std::string& failed_file) {
  if (readCredentialFile(path, out, one_line)) return true;
  failed_file = path;
  return false;
}

}  // namespace

const ApnsCredentialRow* PushCredentialTable::findApns(std::string_view app_id) { return find_row(apnsRows, app_id); }
const GcmCredentialRow* PushCredentialTable::findGcm(std::string_view app_id) { return find_row(gcmRows, app_id); }

void SecretText::wipe() {
  // Resizing within the capacity never reallocates: the whole buffer is then overwritten.
  text_.resize(text_.capacity());
  explicit_bzero(text_.data(), text_.size());
  text_.clear();
}

bool readCredentialFile(const std::string& path, SecretText& out, bool one_line) {
  out.wipe();
  dravon::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxCredentialFile) return false;
  std::string& text = out.value();
  text.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  if (one_line) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return true;
}

bool loadApnsCredentials(const ApnsCredentialRow& row, const std::string& dir, ApnsCredentials& out,
                         std::string& failed_file) {
  return read_named(in_dir(dir, "apns-cert-" + std::to_string(row.certSet) + ".pem"), out.cert, false, failed_file) &&
         read_named(in_dir(dir, "apns-key-" + std::to_string(row.keySet) + ".pem"), out.key, false, failed_file) &&
         read_named(in_dir(dir, std::string("apns-passphrase-") + row.passPhraseSet), out.passPhrase, true,
                    failed_file);
}

bool loadGcmKey(const GcmCredentialRow& row, const std::string& dir, SecretText& out, std::string& failed_file) {
  return read_named(in_dir(dir, "gcm-key-" + std::to_string(row.apiKey)), out, true, failed_file);
}

}  // namespace push
