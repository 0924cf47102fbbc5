/* Stand-in for the maker's support library: a PEM certificate or private key held in memory loaded
 * into a TLS context. `buf` is the PEM text and `len` its length counting the terminating NUL. */
#ifndef UTIL_EX_H
#define UTIL_EX_H

#include <openssl/ssl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the first certificate of the text the context's own certificate. 0 on success, -1 otherwise
 * (the reason is on OpenSSL's error queue). */
int chainXssl_ctx_cert_readbuf(SSL_CTX* ctx, const char* buf, int len);

/* Makes the private key of the text the context's key. An encrypted key (traditional PEM with its
 * encryption headers, or PKCS#8) is decrypted with the pass phrase that the context's default
 * pass-phrase callback gives. 0 on success, -1 otherwise. */
int chainXssl_ctx_key_readbuf(SSL_CTX* ctx, const char* buf, int len);

#ifdef __cplusplus
}
#endif

#endif /* UTIL_EX_H */
