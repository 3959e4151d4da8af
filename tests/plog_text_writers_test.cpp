// plog's record text writers against plain references: the JSON string
// writer against the serializer it stands in for (for every text, valid
// UTF-8 or not, the same bytes or the same refusal), the human writer
// against a byte-at-a-time escaper, the time writer against the calendar.
#include <gtest/gtest.h>
#include <stdio.h>

#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

#include "reader/byte_scan.h"
#include "output/json_text.h"
#include "output/record_output.h"
#include "reader/record_time.h"

using namespace plog;

namespace {

std::string dump(const std::string& text, nlohmann::json::error_handler_t handler) {
    return nlohmann::json(text).dump(-1, ' ', false, handler);
}

// Checks write_json_text on `text` against nlohmann-json, in a buffer of
// exactly the promised room (so that the sanitizers see a byte too many).
void expect_same_as_serializer(const std::string& text) {
    std::string replaced = dump(text, nlohmann::json::error_handler_t::replace);
    bool valid = replaced == dump(text, nlohmann::json::error_handler_t::ignore);
    std::vector<char> room(std::max<size_t>(1, JSON_ESCAPED_MAX * text.size()));
    char* end = write_json_text(room.data(), text);
    ASSERT_EQ(end != nullptr, valid) << testing::PrintToString(text);
    if (valid) {
        EXPECT_EQ(std::string(room.data(), end), replaced.substr(1, replaced.size() - 2))
            << testing::PrintToString(text);
    }
    // Any bytes: the serializer's replacement rule, byte for byte.
    char* replacing_end = write_json_text_replacing(room.data(), text);
    EXPECT_EQ(std::string(room.data(), replacing_end), replaced.substr(1, replaced.size() - 2))
        << testing::PrintToString(text);
}

TEST(JsonText, EveryByteAndPairOfBytes) {
    for (int a = 0; a < 256; ++a) {
        expect_same_as_serializer(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b) {
            expect_same_as_serializer(std::string{static_cast<char>(a), static_cast<char>(b)});
        }
    }
}

// A byte that needs care at every place of texts longer than the blocks
// the writer tests at once, plain text around it.
TEST(JsonText, SpecialBytesAtEveryPlace) {
    const std::vector<std::string> specials = {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", "\xc3\xa9",
                                               "\xe2\x82\xac", "\xf0\x9d\x84\x9e", "\xff", "\xc3",
                                               "\xed\xa0\x80", "\xe0\x80\xaf", "\xf4\x90\x80\x80",
                                               "\xe2\x82", "\xf0\x9d\x84", "\xf0\x9d"};
    for (size_t length = 0; length <= 70; ++length) {
        for (const std::string& special : specials) {
            for (size_t at = 0; at <= length; ++at) {
                std::string text(length, 'a');
                text.insert(at, special);
                expect_same_as_serializer(text);
            }
        }
    }
}

TEST(JsonText, RandomTexts) {
    const std::vector<std::string> pieces = {
        "plain words", "\n", "\r", "\t", std::string(1, '\0'), "\b", "\f", "\"", "\\", "/",
        "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9d\x84\x9e", "\xe2\x80\xa8", "\xef\xbf\xbd", "\xff", "\xc3",
        "\xe2\x82", "\xf0\x9f\x98", "\xed\xa0\x80", "\xc0\xaf", "\x80", std::string(40, 'x')};
    std::mt19937 random(12345);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        size_t count = random() % 12;
        for (size_t j = 0; j < count; ++j) text += pieces[random() % pieces.size()];
        expect_same_as_serializer(text);
    }
}

// The human form's escaping, one character at a time: C0 and C1 controls
// and DEL as \xNN (a C1 control's two bytes both), a byte that is no UTF-8
// as it is unless it would be a C1 control.
std::string escaped_reference(const std::string& text);

// A name keeps the record on its one line: a LF in it is \x0a.
std::string escaped_name_reference(const std::string& name) {
    std::string out;
    size_t from = 0;
    for (size_t lf; (lf = name.find('\n', from)) != std::string::npos; from = lf + 1) {
        out += escaped_reference(name.substr(from, lf - from)) + "\\x0a";
    }
    return out + escaped_reference(name.substr(from));
}

std::string escaped_reference(const std::string& text) {
    std::string out;
    char hex[8];
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            size_t length = utf8_sequence_length(std::string_view(text).substr(i));
            if (length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
                snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[i + 1]));
                out += "\\xc2";
                out += hex;
                ++i;
            } else if (length > 0) {
                out += text.substr(i, length);
                i += length - 1;
            } else if (c <= 0x9f) {
                snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
            continue;
        }
        switch (c) {
            case '\n': out += "\n    "; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// A byte that needs escaping at every place of texts longer than the
// blocks the writer tests at once, in the text and in the names.
TEST(HumanText, SpecialBytesAtEveryPlace) {
    const std::vector<std::string> specials = {"\n", "\r", "\t", "\\", std::string(1, '\0'),
                                               "\x1f", "\x7f", "\xff", "\xc3\xa9", " ",
                                               "\xc2\x80", "\xc2\x9f", "\xc2\xa0", "\x85",
                                               "\xc2", "\xe2\x80\x99", "\xe2\x80"};
    for (size_t length = 0; length <= 70; ++length) {
        for (const std::string& special : specials) {
            for (size_t at = 0; at <= length; ++at) {
                std::string text(length, 'a');
                text.insert(at, special);
                for (bool cut : {false, true}) {
                    record_entry entry;
                    entry.time = 1714564800;
                    entry.view.text = text;
                    entry.view.cut = cut;
                    std::string module = "m" + text.substr(0, 20), file = text + ".txt";
                    record_out record{module, file, &entry};
                    std::vector<char> room(human_bound(record));
                    std::string written(room.data(), write_human(room.data(), record));
                    EXPECT_EQ(written, "2024-05-01 12:00:00 " + escaped_name_reference(module) + " " +
                                           escaped_name_reference(file) + "  " +
                                           escaped_reference(text) + (cut ? " [cut]" : "") + "\n")
                        << testing::PrintToString(text);
                }
            }
        }
    }
}

// -o cat: the text as it is off a terminal; on one, control characters
// but LF and TAB escaped as the human form escapes them, and the ranges
// --grep matched marked.
TEST(CatText, EscapesControlsOnlyOnATerminal) {
    struct row {
        std::string text;
        std::string on_terminal;
    };
    const std::vector<row> rows = {
        {"plain", "plain"},
        {"two\nlines\tand tab", "two\nlines\tand tab"},
        {"esc \x1b[31mred", "esc \\x1b[31mred"},
        {"cr\r bell\a del\x7f", "cr\\x0d bell\\x07 del\\x7f"},
        {"csi \xc2\x9b and \x9b", "csi \\xc2\\x9b and \\x9b"},
        {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.text));
        record_entry entry;
        entry.view.text = r.text;
        for (bool terminal : {false, true}) {
            record_out record{"m", "f", &entry};
            record.terminal = terminal;
            std::vector<char> room(cat_bound(record));
            EXPECT_EQ(std::string(room.data(), write_cat(room.data(), record)),
                      (terminal ? r.on_terminal : r.text) + "\n");
        }
    }
    record_entry entry;
    entry.view.text = "battery low, battery";
    std::vector<match_span> spans = {{0, 7}, {13, 20}};
    record_out record{"m", "f", &entry};
    record.terminal = true;
    record.highlights = &spans;
    std::vector<char> room(cat_bound(record));
    EXPECT_EQ(std::string(room.data(), write_cat(room.data(), record)),
              "\x1b[1;31mbattery\x1b[0m low, \x1b[1;31mbattery\x1b[0m\n");
}

// Names of files that take the same place among the kept names' JSON
// (same sizes and last bytes), written in turn: each record keeps its own.
TEST(JsonText, NamesWrittenInTurnStayTheirOwn) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"power", "power_a_2024-05-01_120000.txt"},
        {"power", "power_b_2024-05-01_120000.txt"},
        {"powes", "power_a_2024-05-01_120000.txt"},
        {"power", "power_a_2024-05-01_120000.txt"},
        {"n\\et", "n\\et_\"x\xff.txt"},
        {"n\\et", "n\\et_\"y\xff.txt"},
        {"n\\et", "n\\et_\"x\xff.txt"},
    };
    record_entry entry;
    entry.time = 1714564800;
    entry.view.text = "text";
    for (int round = 0; round < 2; ++round) {
        for (const auto& [module, file] : names) {
            SCOPED_TRACE(testing::PrintToString(file));
            record_out record{module, file, &entry};
            std::vector<char> room(json_bound(record));
            std::string line(room.data(), write_json(room.data(), record));
            nlohmann::json value = nlohmann::json::parse(line);
            auto as_json = [](const std::string& name) {
                return nlohmann::json::parse(dump(name, nlohmann::json::error_handler_t::replace));
            };
            EXPECT_EQ(value["module"], as_json(module));
            EXPECT_EQ(value["file"], as_json(file));
            std::vector<char> pretty_room(json_bound(record));
            nlohmann::json pretty =
                nlohmann::json::parse(std::string(pretty_room.data(), write_json_pretty(pretty_room.data(), record)));
            EXPECT_EQ(pretty["file"], value["file"]);
            EXPECT_EQ(pretty.contains("file_base64"), value.contains("file_base64"));
        }
    }
}

// The time writer against the C library's calendar (local seconds read
// as UTC), for ordinary years and for years of more or fewer digits.
TEST(LocalTimeText, MatchesTheCalendar) {
    std::vector<local_seconds> times = {0, 1, 59, 86399, 86400, 951782400, 1714564800,
                                        253402300799, 253402300800, -1, -86400, -62167219200,
                                        -62167219201, 4000000000000, -4000000000000,
                                        // the same day in turn, and a day again after a
                                        // year outside four digits
                                        1714564800, 1714564801, 1714651199, 1714651200,
                                        253402300800, 253402300799, 253402300798};
    std::mt19937_64 random(7);
    for (int i = 0; i < 10000; ++i) {
        times.push_back(static_cast<local_seconds>(random() % 400000000000) - 100000000000);
    }
    for (local_seconds t : times) {
        time_t as_time = static_cast<time_t>(t);
        struct tm fields;
        ASSERT_NE(gmtime_r(&as_time, &fields), nullptr) << t;
        char expected[64];
        snprintf(expected, sizeof expected, "%04lld-%02d-%02d %02d:%02d:%02d",
                 static_cast<long long>(fields.tm_year) + 1900, fields.tm_mon + 1, fields.tm_mday,
                 fields.tm_hour, fields.tm_min, fields.tm_sec);
        char text[LOCAL_TIME_TEXT_MAX];
        EXPECT_EQ(std::string(text, format_local_seconds(t, text)), expected) << t;
        EXPECT_EQ(format_local_seconds(t), expected) << t;
    }
}

}  // namespace
