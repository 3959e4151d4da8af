// plog verify: an export bundle against its own manifest. Every member is
// read once, as a stream, and hashed (SHA-256); then the manifest's list
// says which files are missing, which are extra and which changed (size
// or digest). Member names are only compared and printed, never used as
// paths.
#include <stdio.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "reader/bundle_reader.h"
#include "parts/crypto_calls.h"
#include "commands/commands.h"
#include "reader/failure.h"
#include "reader/record_time.h"
#include "reader/time_zone.h"

namespace plog {
namespace {

constexpr const char MANIFEST[] = "manifest.json";
constexpr size_t MANIFEST_MAX = 64u << 20;

struct seen_file {
    uint64_t size = 0;
    std::string sha256;
    bool regular = true;
    time_t modified = 0;
};

// A name from the bundle, printable: control bytes and DEL as \xNN.
std::string printable(const std::string& name) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            out += '\\';
            out += 'x';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A manifest name: its exact bytes from "<key>_base64" when the name is
// not UTF-8 (the text then holds U+FFFD), else the text.
bool manifest_name(const crypto_calls& crypto, const nlohmann::json& entry, const char* key,
                   std::string* out) {
    std::string base64_key = std::string(key) + "_base64";
    if (!entry.contains(base64_key)) {
        if (!entry.contains(key) || !entry[key].is_string()) return false;
        *out = entry[key].get<std::string>();
        return true;
    }
    if (!entry[base64_key].is_string()) return false;
    const std::string encoded = entry[base64_key].get<std::string>();
    if (encoded.size() % 4 != 0) return false;
    out->assign(encoded.size() / 4 * 3 + 1, '\0');
    int n = crypto.EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&(*out)[0]),
                                   reinterpret_cast<const unsigned char*>(encoded.data()),
                                   static_cast<int>(encoded.size()));
    if (n < 0) return false;
    size_t padding = 0;
    while (padding < 2 && padding < encoded.size() && encoded[encoded.size() - 1 - padding] == '=') {
        ++padding;
    }
    out->resize(static_cast<size_t>(n) - padding);
    return true;
}

// Reads every member once: each file's size, hash and time, and the
// manifest's text. False after saying why the bundle cannot be read.
bool read_bundle(const char* path, const crypto_calls& crypto, std::map<std::string, seen_file>* seen,
                 std::string* manifest_text) {
    bool has_manifest = false;
    bool is_manifest = false;
    std::unique_ptr<sha256_stream> digest;
    seen_file file;
    member_visitor visitor;
    visitor.take = [&](const bundle_member& member) {
        is_manifest = member.regular && member.path == MANIFEST;
        digest = std::make_unique<sha256_stream>(crypto);
        file = seen_file{};
        file.regular = member.regular;
        file.modified = member.modified;
        return true;
    };
    visitor.bytes = [&](const char* data, size_t size) {
        if (is_manifest) {
            if (manifest_text->size() + size > MANIFEST_MAX) {
                fail("%s: manifest.json is too large", path);
                return false;
            }
            manifest_text->append(data, size);
        }
        digest->update(data, size);
        file.size += size;
        return true;
    };
    visitor.done = [&](const bundle_member& member) {
        if (is_manifest) {
            has_manifest = true;
            return;
        }
        char sum[65];
        digest->finish(sum);
        file.sha256 = sum;
        (*seen)[member.path] = file;
    };
    size_t intact = 0;
    std::string why;
    bundle_load result = walk_members(path, visitor, &intact, &why);
    if (result != bundle_load::whole) {
        if (!why.empty()) fail("%s cannot be read: %s", path, why.c_str());
        return false;
    }
    if (!has_manifest) {
        fail("%s has no manifest.json: nothing to check against", path);
        return false;
    }
    return true;
}

// How a member differs from its manifest entry, or "" when it does not.
// Modification times are compared as the manifest writes them: on the
// device's wall clock, to the second (they date records without a header).
std::string difference(const seen_file& seen, const nlohmann::json& entry) {
    uint64_t size = entry["size"].get<uint64_t>();
    if (!seen.regular) return "not a regular file";
    if (seen.size != size) {
        return "size " + std::to_string(seen.size) + " bytes, the manifest says " + std::to_string(size);
    }
    if (seen.sha256 != entry["sha256"].get<std::string>()) return "SHA-256 differs";
    auto modified = entry.find("modified");
    if (modified != entry.end() && modified->is_string()) {
        std::string in_bundle = format_local_seconds(to_local_seconds(seen.modified));
        if (in_bundle != modified->get<std::string>()) {
            return "modified " + in_bundle + ", the manifest says " + modified->get<std::string>();
        }
    }
    return std::string();
}

int verify_bundle(const char* path) {
    const crypto_calls* crypto = load_crypto("verify");
    if (!crypto) return EXIT_FAILED;
    std::map<std::string, seen_file> seen;
    std::string manifest_text;
    if (!read_bundle(path, *crypto, &seen, &manifest_text)) return EXIT_FAILED;
    nlohmann::json manifest = nlohmann::json::parse(manifest_text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object() || !manifest.contains("files") ||
        !manifest["files"].is_array()) {
        return fail("%s: manifest.json is not a manifest plog reads", path);
    }
    // The manifest's times are on the device's wall clock, in its zone.
    auto zone = manifest.find("time_zone");
    if (zone != manifest.end() && zone->is_string()) use_time_zone(zone->get<std::string>().c_str());
    int missing = 0, extra = 0, changed = 0, matched = 0;
    std::map<std::string, bool> listed;
    for (const nlohmann::json& entry : manifest["files"]) {
        std::string module, file;
        if (!entry.is_object() || !manifest_name(*crypto, entry, "module", &module) ||
            !manifest_name(*crypto, entry, "name", &file) || !entry.contains("size") ||
            !entry["size"].is_number_unsigned() || !entry.contains("sha256") ||
            !entry["sha256"].is_string()) {
            return fail("%s: manifest.json has an entry plog cannot read", path);
        }
        std::string name = module + "/" + file;
        listed[name] = true;
        auto it = seen.find(name);
        std::string why = it == seen.end() ? std::string() : difference(it->second, entry);
        if (it == seen.end()) {
            printf("missing  %s\n", printable(name).c_str());
            ++missing;
        } else if (!why.empty()) {
            printf("changed  %s (%s)\n", printable(name).c_str(), why.c_str());
            ++changed;
        } else {
            ++matched;
        }
    }
    for (const auto& [name, file] : seen) {
        if (!listed.count(name)) {
            printf("extra    %s\n", printable(name).c_str());
            ++extra;
        }
    }
    if (missing + extra + changed == 0) {
        printf("%s: all %d file(s) match the manifest\n", printable(path).c_str(), matched);
        return EXIT_OK;
    }
    printf("%s: %d missing, %d extra, %d changed, %d matching\n", printable(path).c_str(), missing,
           extra, changed, matched);
    return EXIT_FAILED;
}

}  // namespace

int command_verify(const std::vector<const char*>& args) {
    if (args.size() != 1 || args[0][0] == '-') {
        return usage("verify", "verify takes one BUNDLE.tar.gz (standard input is not read)");
    }
    struct stat st;
    if (stat(args[0], &st) == 0 && S_ISDIR(st.st_mode)) {
        return usage("verify", std::string(args[0]) + " is a directory: verify checks a BUNDLE.tar.gz that "
                                                      "export wrote");
    }
    return verify_bundle(args[0]);
}

}  // namespace plog
