/*
 * Loads libcrypto's calls and hashes data fed in pieces through them. A null context_ marks a
 * stream that failed to start: update then does nothing and finish gives an empty string.
 */
#include "parts/crypto_calls.h"

#include <stdio.h>

#include "parts/library_loader.h"

// The soname the build found (the platform tree's is libcrypto.so).
#ifndef PLOG_LIBCRYPTO_SONAME
#define PLOG_LIBCRYPTO_SONAME "libcrypto.so"
#endif

namespace plog {

const crypto_calls* load_crypto(const char* part) {
    return PLOG_LOAD_CALLS(crypto_calls, PLOG_CRYPTO_CALLS, PLOG_LIBCRYPTO_SONAME, part);
}

// Keeps a reference to the table, which must outlive the stream; load_crypto's is static.
sha256_stream::sha256_stream(const crypto_calls& calls) : calls_(calls), context_(calls.EVP_MD_CTX_new()) {
    if (context_ && calls_.EVP_DigestInit_ex(context_, calls_.EVP_sha256(), nullptr) != 1) {
        calls_.EVP_MD_CTX_free(context_);
        context_ = nullptr;
    }
}

sha256_stream::~sha256_stream() {
    if (context_) calls_.EVP_MD_CTX_free(context_);
}

void sha256_stream::update(const void* data, size_t size) {
    if (context_) calls_.EVP_DigestUpdate(context_, data, size);
}

void sha256_stream::finish(char out[65]) {
    static const char digits[] = "0123456789abcdef";
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    out[0] = '\0';
    // out was emptied first, so each failure leaves "". Otherwise a byte 0x3c becomes '3' then
    // 'c'.
    if (!context_ || calls_.EVP_DigestFinal_ex(context_, sum, &length) != 1 || length != 32) return;
    for (unsigned i = 0; i < length; ++i) {
        out[2 * i] = digits[sum[i] >> 4];
        out[2 * i + 1] = digits[sum[i] & 15];
    }
    out[64] = '\0';
}

}  // namespace plog
