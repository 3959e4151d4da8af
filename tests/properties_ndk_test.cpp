// The NDK build's property_get, run on the host against a stand-in for
// bionic's __system_property_get: the default, the cut and the lengths
// must be libcutils' own.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/system_properties.h>

#include <map>
#include <string>

#include "platform/properties.h"

namespace {

std::map<std::string, std::string> g_properties;

}  // namespace

// Bionic's contract: at most PROP_VALUE_MAX - 1 bytes and the zero; an
// unset property reads as "" with length 0.
extern "C" int __system_property_get(const char* name, char* value) {
    auto it = g_properties.find(name);
    std::string text = it == g_properties.end() ? "" : it->second.substr(0, PROP_VALUE_MAX - 1);
    memcpy(value, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

TEST(PropertiesNdk, DefaultAndCutAsInLibcutils) {
    const std::string v91(91, 'v'), d91(91, 'd'), d92(92, 'd'), d200(200, 'd');
    g_properties = {{"ro.set", "V2.3"}, {"ro.empty", ""}, {"ro.full", v91}};
    struct Case {
        const char* key;
        const char* default_value;
        std::string value;
        int length;
    } cases[] = {
        {"ro.set", "unknown", "V2.3", 4},
        {"ro.set", nullptr, "V2.3", 4},
        {"ro.full", "unknown", v91, 91},
        {"ro.missing", "unknown", "unknown", 7},
        {"ro.empty", "unknown", "unknown", 7},
        {"ro.missing", "", "", 0},
        {"ro.missing", nullptr, "", 0},
        {"ro.missing", d91.c_str(), d91, 91},
        {"ro.missing", d92.c_str(), d91, 91},
        {"ro.missing", d200.c_str(), d91, 91},
        {nullptr, "unknown", "unknown", 7},
        {nullptr, nullptr, "", 0},
    };
    for (const auto& c : cases) {
        char value[PROPERTY_VALUE_MAX + 8];
        memset(value, 'x', sizeof value);
        std::string row = std::string(c.key ? c.key : "(null)") + " / " +
                          (c.default_value ? std::to_string(strlen(c.default_value)) : "null");
        EXPECT_EQ(property_get(c.key, value, c.default_value), c.length) << row;
        EXPECT_EQ(std::string(value), c.value) << row;
        EXPECT_EQ(value[PROPERTY_VALUE_MAX], 'x') << row << ": wrote past PROPERTY_VALUE_MAX";
    }
}
