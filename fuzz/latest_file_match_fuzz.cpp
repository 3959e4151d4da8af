// The name and day tests of the append-target lookup against a plain
// std::string restatement of the rules, on any bytes.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "store/latest_file_match.h"

namespace {

// The texts reach the library as C strings: they end at the first zero.
std::string c_text(FuzzedDataProvider& data) {
    return std::string(data.ConsumeRandomLengthString(300).c_str());
}

bool reference_name_test(const std::string& name, const std::string& prefix) {
    if (name.find(prefix) == std::string::npos) return false;
    size_t u = name.rfind('_');
    if (u == std::string::npos) return false;
    std::string stem = name.substr(0, u);
    size_t v = stem.rfind('_');
    if (v == std::string::npos) return prefix == stem;
    std::string piece = stem.substr(0, v);
    return prefix.size() >= piece.size() && prefix.substr(0, piece.size()) == piece;
}

// std::string compares bytes as unsigned char, as strcmp does.
bool reference_day_test(const std::string& candidate, const std::string& prefix,
                        const std::string& today) {
    if (!(candidate > prefix)) return false;
    std::string key = prefix + "_" + today;
    if (key.size() >= korvane::NAME_CAPACITY) return false;
    return candidate.substr(0, key.size()) >= key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    std::string name = c_text(data);
    std::string prefix = c_text(data);
    std::string today = c_text(data);

    if (korvane::passes_name_test(name.c_str(), prefix.c_str()) !=
        reference_name_test(name, prefix)) {
        abort();
    }
    if (korvane::passes_day_test(name.c_str(), prefix.c_str(), today.c_str()) !=
        reference_day_test(name, prefix, today)) {
        abort();
    }
    return 0;
}
