// The SHA-256 of some bytes as lower-case hex, as export's manifest gives it.
#pragma once

#include <openssl/evp.h>

#include <string>

namespace korvane_test {

inline std::string sha256_hex(const std::string& bytes) {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), sum, &n, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < n; ++i) {
        text += digits[sum[i] >> 4];
        text += digits[sum[i] & 15];
    }
    return text;
}

}  // namespace korvane_test
