// libcrypto's calls plog makes (base64 of texts that are not UTF-8,
// SHA-256 of exported and verified files), opened on first use.
#pragma once

#include <openssl/evp.h>

namespace plog {

#define PLOG_CRYPTO_CALLS(X) \
    X(EVP_EncodeBlock)       \
    X(EVP_DecodeBlock)       \
    X(EVP_MD_CTX_new)        \
    X(EVP_MD_CTX_free)       \
    X(EVP_DigestInit_ex)     \
    X(EVP_DigestUpdate)      \
    X(EVP_DigestFinal_ex)    \
    X(EVP_sha256)

struct crypto_calls {
#define PLOG_CRYPTO_FIELD(name) decltype(&::name) name;
    PLOG_CRYPTO_CALLS(PLOG_CRYPTO_FIELD)
#undef PLOG_CRYPTO_FIELD
};

// The table, or nullptr (said on standard error) when libcrypto cannot be
// loaded; `part` names what needs it.
const crypto_calls* load_crypto(const char* part);

// SHA-256 of a stream of pieces, as lower-case hex.
class sha256_stream {
  public:
    explicit sha256_stream(const crypto_calls& calls);
    ~sha256_stream();
    sha256_stream(const sha256_stream&) = delete;
    sha256_stream& operator=(const sha256_stream&) = delete;
    bool valid() const { return context_ != nullptr; }
    void update(const void* data, size_t size);
    // The digest as 64 hex digits, or "" on failure.
    void finish(char out[65]);

  private:
    const crypto_calls& calls_;
    EVP_MD_CTX* context_;
};

}  // namespace plog
