// The five example queries of docs/fleet.md over stores at real sizes: a
// store at the library's default limits filled to its root limit (module
// trims and root purges included), and a million records. The store is
// written by the library (plog write), collected by fleet/collect, and each
// query's answer is checked against counts made from the record files
// themselves, parsed here by the record layout. How long they take is
// scripts/bench-fleet's to say.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fleet_database.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

// What the record files hold, record by record, reduced to what the
// queries count.
struct Record {
    std::string module;
    std::string build;  // own header's version, else the last one before it in its file, else ""
    std::string hour;   // "YYYY-MM-DD HH:00:00" of its time (UTC: the device runs in UTC)
    bool error;         // its text reports the error the example query looks for
};

struct Tally {
    std::vector<Record> records;
    std::map<std::string, unsigned long> module_bytes;  // record files' bytes, per module
    unsigned long bytes = 0;
};

// "YYYY-MM-DD HH:MM:SS" with digits where they belong.
bool is_time_line(const std::string& bytes, size_t at) {
    static const char shape[] = "dddd-dd-dd dd:dd:dd";
    if (bytes.size() - at < sizeof shape - 1) return false;
    for (size_t i = 0; i + 1 < sizeof shape; ++i) {
        char c = bytes[at + i];
        if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
    }
    return true;
}

// One record file, by the layout: [CR LF time CR LF version CR LF] text CR LF.
// The texts written here hold no CR, so every CR LF ends a line.
void tally_file(const std::string& module, const std::string& name, const std::string& bytes,
                Tally* tally) {
    // Before any header a record takes its time from the name's stamp.
    size_t stamp = name.size() - std::string("YYYY-MM-DD_HHMMSS.txt").size();
    std::string time = name.substr(stamp, 10) + " " + name.substr(stamp + 11, 2) + ":00:00";
    std::string build;
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.compare(at, 2, "\r\n") == 0 && is_time_line(bytes, at + 2) &&
            bytes.compare(at + 21, 2, "\r\n") == 0) {
            size_t version_end = bytes.find("\r\n", at + 23);
            ASSERT_NE(version_end, std::string::npos) << name;
            time = bytes.substr(at + 2, 13) + ":00:00";
            build = bytes.substr(at + 23, version_end - at - 23);
            at = version_end + 2;
        }
        size_t end = bytes.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << name << ": a record without its end";
        std::string text = bytes.substr(at, end - at);
        tally->records.push_back({module, build, time, text.find("thermal shutdown") != std::string::npos});
        at = end + 2;
    }
    tally->module_bytes[module] += bytes.size();
    tally->bytes += bytes.size();
}

// A store: `modules` modules of `per_module` records each, written in
// chunks of `chunk` lines; two chunks of three with a header block, the
// product version moving on every fourth chunk; every seventh record
// reports the error. Limits in whole megabytes ("" for the defaults).
struct Store {
    int modules;
    int per_module;
    int chunk;
    size_t shortest, longest;  // texts' bytes
    const char* file_size_mb;
    const char* dir_size_mb;
    bool at_root_limit;  // filled to its root limit: its purge deleted modules
};

class FleetQueriesAtScaleTest : public FleetDatabaseTest {
  protected:
    std::string plog() { return "env TZ=UTC KORVANE_TEST_ROOT=" + root.prefix() + " " PLOG_RUNNER " " PLOG_TESTING; }

    void write_store(const Store& store) {
        make_dirs(root.path("/data"));
        make_dirs(root.path("/system"));
        if (*store.file_size_mb) {
            std::string settings = root.app_settings();
            make_dirs(settings.substr(0, settings.rfind('/')));
            write_text(settings, shared_prefs({{"file_size", store.file_size_mb},
                                               {"dir_size", store.dir_size_mb}}));
        }
        std::string lines_path = root.path("/lines");
        long n = 0;
        for (int m = 0; m < store.modules; ++m) {
            std::string module = "m" + std::to_string(100 + m).substr(1);
            for (int k = 0; k * store.chunk < store.per_module; ++k) {
                write_text(root.build_prop(), "ro.pemu.product.version=V" + std::to_string((m + k / 4) % 3) + "\n");
                std::string lines;
                for (int i = 0; i < store.chunk && k * store.chunk + i < store.per_module; ++i, ++n) {
                    std::string text = module + " record " + std::to_string(n);
                    if (n % 7 == 0) text += " thermal shutdown";
                    size_t length = store.shortest + static_cast<size_t>(n) % (store.longest - store.shortest);
                    if (text.size() < length) text.append(length - text.size(), 'x');
                    lines += text + "\n";
                }
                write_text(lines_path, lines);
                // In parentheses: run() gives the line /dev/null as its input.
                Shell w = run("(" + plog() + " write" + (k % 3 != 2 ? " --header " : " ") + module + " " +
                              module + "_log - <" + lines_path + ")");
                ASSERT_EQ(w.status, 0) << "could not write " << module;
            }
        }
    }

    Tally tally_store() {
        Tally tally;
        for (const std::string& module : list_dir(root.log_root())) {
            for (const std::string& name : list_dir(root.module_dir(module))) {
                tally_file(module, name, read_text(root.module_dir(module) + "/" + name), &tally);
            }
        }
        return tally;
    }

    // A query's rows, each split at its tabs (TabSeparated's escapes of
    // quotes taken out).
    std::vector<std::vector<std::string>> rows_of(const std::string& query) {
        Shell r = run(env + FLEET_DIR "/clickhouse/engine query " FLEET_DIR "/clickhouse/queries/" + query +
                      ".sql TabSeparated");
        EXPECT_EQ(r.status, 0) << query;
        std::vector<std::vector<std::string>> rows;
        size_t at = 0;
        for (size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string line = r.out.substr(at, end - at);
            line.erase(std::remove(line.begin(), line.end(), '\\'), line.end());
            std::vector<std::string> fields;
            size_t from = 0;
            for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
                fields.push_back(line.substr(from, tab - from));
            }
            fields.push_back(line.substr(from));
            rows.push_back(fields);
        }
        return rows;
    }

    void check_queries(const Store& store, const Tally& tally);
    // Writes the store, collects it, and checks the five queries' answers.
    void check_store(const Store& store);

    TestRoot root;
    const std::string device = "scale-01";
};

std::string shown_version(const std::string& build) { return build.empty() ? "(no header)" : build; }

void FleetQueriesAtScaleTest::check_queries(const Store& store, const Tally& tally) {
    EXPECT_EQ(count("SELECT count() FROM records"), static_cast<long>(tally.records.size()));

    std::map<std::pair<std::string, std::string>, unsigned long> per_hour;  // (hour, module)
    std::map<std::string, unsigned long> per_version, errors_per_version, per_module;
    std::map<std::string, std::set<std::string>> modules_of_version, versions_of_module;
    for (const Record& r : tally.records) {
        ++per_hour[{r.hour, r.module}];
        ++per_version[shown_version(r.build)];
        modules_of_version[shown_version(r.build)].insert(r.module);
        ++per_module[r.module];
        versions_of_module[r.module].insert(r.build);
        if (r.error) ++errors_per_version[shown_version(r.build)];
    }

    std::map<std::pair<std::string, std::string>, unsigned long> hours;
    for (const auto& row : rows_of("records-per-module-per-hour")) {
        ASSERT_EQ(row.size(), 4u);
        EXPECT_EQ(row[3], "1");
        hours[{row[0], row[1]}] = std::stoul(row[2]);
    }
    EXPECT_EQ(hours, per_hour);

    // The ten modules of the most bytes, as the query orders them.
    std::vector<std::pair<unsigned long, std::string>> by_bytes;
    for (const auto& [module, bytes] : tally.module_bytes) by_bytes.push_back({bytes, module});
    std::sort(by_bytes.begin(), by_bytes.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    by_bytes.resize(std::min<size_t>(by_bytes.size(), 10));
    std::vector<std::vector<std::string>> top;
    for (const auto& [bytes, module] : by_bytes) {
        std::string versions;
        for (const std::string& v : versions_of_module[module]) versions += (versions.empty() ? "'" : ",'") + v + "'";
        top.push_back({module, std::to_string(bytes), std::to_string(per_module[module]), "1", "[" + versions + "]"});
    }
    EXPECT_EQ(rows_of("top-modules-by-bytes"), top);

    std::map<std::string, unsigned long> errors;
    for (const auto& row : rows_of("error-across-devices")) {
        ASSERT_EQ(row.size(), 5u);
        EXPECT_EQ(row[0], device);
        errors[row[1]] = std::stoul(row[2]);
    }
    EXPECT_EQ(errors, errors_per_version);

    std::map<std::string, unsigned long> versions;
    for (const auto& row : rows_of("records-by-version")) {
        ASSERT_EQ(row.size(), 4u);
        versions[row[0]] = std::stoul(row[1]);
        EXPECT_EQ(row[3], std::to_string(modules_of_version[row[0]].size())) << row[0];
    }
    EXPECT_EQ(versions, per_version);

    auto at_limit = rows_of("devices-at-root-limit");
    if (store.at_root_limit) {
        ASSERT_EQ(at_limit.size(), 1u);
        EXPECT_EQ(at_limit[0][0], device);
        EXPECT_EQ(at_limit[0][1], std::to_string(tally.bytes));  // the one reading's bytes
        EXPECT_EQ(at_limit[0][2], "26214400");
        EXPECT_EQ(at_limit[0][4], "1");
    } else {
        EXPECT_TRUE(at_limit.empty());
    }
}

void FleetQueriesAtScaleTest::check_store(const Store& store) {
    write_store(store);
    if (HasFatalFailure()) return;
    Tally tally = tally_store();
    if (HasFatalFailure()) return;
    if (store.at_root_limit) {
        EXPECT_LT(tally.records.size(), static_cast<size_t>(store.modules * store.per_module))
            << "the root purge deleted nothing";
        EXPECT_GE(tally.bytes + (1u << 20), 25u << 20) << "not filled to the root limit";
    } else {
        EXPECT_EQ(tally.records.size(), static_cast<size_t>(store.modules * store.per_module));
    }
    Shell collected = run(env + "PLOG='" + plog() + "' " FLEET_DIR "/collect --device " + device +
                          " --state " + root.path("/state"));
    ASSERT_EQ(collected.status, 0);
    check_queries(store, tally);
}

// 27 modules of about 1 MB (within a module's 1 MiB): the root purge
// deletes the first when the store reaches its 25 MiB, and the rest leave
// it within a file of that.
TEST_F(FleetQueriesAtScaleTest, AnswerOverAStoreFilledToTheDefaultRootLimit) {
    check_store({27, 3700, 500, 150, 350, "", "", true});
}

TEST_F(FleetQueriesAtScaleTest, AnswerOverAMillionRecords) {
    check_store({4, 250000, 5000, 60, 140, "64", "4096", false});
}

}  // namespace
