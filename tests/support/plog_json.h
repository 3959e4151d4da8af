// plog's --json output read back: one object a line, and the exact bytes
// of a value that is not UTF-8 (carried as "<key>_base64").
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

namespace korvane_test {

inline std::string base64_decoded(const std::string& encoded) {
    std::string bytes(encoded.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                            reinterpret_cast<const unsigned char*>(encoded.data()),
                            static_cast<int>(encoded.size()));
    EXPECT_GE(n, 0);
    size_t padding = encoded.empty() ? 0 : encoded.size() - encoded.find_last_not_of('=') - 1;
    bytes.resize(n < 0 ? 0 : static_cast<size_t>(n) - padding);
    return bytes;
}

// The value of `key` in a --json record or manifest entry, exact bytes
// included (from "<key>_base64" where there is one).
inline std::string bytes_of(const nlohmann::json& object, const std::string& key) {
    if (object.contains(key + "_base64")) return base64_decoded(object[key + "_base64"]);
    return object[key].get<std::string>();
}

// The text of one --json record, exact bytes included.
inline std::string text_of(const nlohmann::json& record) { return bytes_of(record, "text"); }

// Output with the file identity (";i=...;b=...") taken out of every
// cursor: a copy of a store, or a bundle, holds the same records in other
// files.
inline std::string without_file_identity(const std::string& out) {
    static const std::regex identity(";i=[0-9]+(;b=-?[0-9]+)?");
    return std::regex_replace(out, identity, "");
}

// The objects of --json output, one a line.
inline std::vector<nlohmann::json> json_lines(const std::string& out) {
    std::vector<nlohmann::json> records;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        nlohmann::json record = nlohmann::json::parse(out.substr(at, end - at), nullptr, false);
        EXPECT_FALSE(record.is_discarded()) << out.substr(at, end - at);
        records.push_back(record);
        at = end + 1;
    }
    return records;
}

}  // namespace korvane_test
