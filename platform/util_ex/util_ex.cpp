// Stand-in for the maker's support library: PEM texts from memory into a TLS context through OpenSSL
// memory BIOs. The length the callers pass counts the text's NUL; the BIO gets the text without it.
#include "util_ex.h"

#include <openssl/pem.h>

#include <memory>

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// A read-only BIO over the text, or nothing when the length does not end on the text's NUL.
std::unique_ptr<BIO, BioFree> text_bio(const char* buf, int len) {
  if (!buf || len < 1 || buf[len - 1] != '\0') return nullptr;
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(buf, len - 1));
}

// Without a callback of the context's OpenSSL would prompt on the terminal: no pass phrase instead.
int no_pass_phrase(char*, int, int, void*) { return 0; }

}  // namespace

extern "C" int chainXssl_ctx_cert_readbuf(SSL_CTX* ctx, const char* buf, int len) {
  auto bio = text_bio(buf, len);
  if (!ctx || !bio) return -1;
  X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  if (!cert) return -1;
  const int ok = SSL_CTX_use_certificate(ctx, cert);
  X509_free(cert);  // the context holds its own reference
  return ok == 1 ? 0 : -1;
}

extern "C" int chainXssl_ctx_key_readbuf(SSL_CTX* ctx, const char* buf, int len) {
  auto bio = text_bio(buf, len);
  if (!ctx || !bio) return -1;
  pem_password_cb* cb = SSL_CTX_get_default_passwd_cb(ctx);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, cb ? cb : no_pass_phrase,
                                          SSL_CTX_get_default_passwd_cb_userdata(ctx));
  if (!key) return -1;
  const int ok = SSL_CTX_use_PrivateKey(ctx, key);
  EVP_PKEY_free(key);
  return ok == 1 ? 0 : -1;
}
