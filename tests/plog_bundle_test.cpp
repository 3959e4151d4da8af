// Export bundles read back: show and status over a .tar.gz give what they
// give over the store it came from, member names never leave the bundle,
// and verify finds every missing, extra and changed file.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "korvane_utils.h"
#include "support/plog_json.h"
#include "support/plog_runner.h"
#include "support/tar_members.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

// The members of a .tar.gz, in order: names and bytes.
std::vector<std::pair<std::string, std::string>> read_members(const std::string& bytes) {
    std::vector<std::pair<std::string, std::string>> members;
    for (const tar_member& member : tar_members(bytes)) members.emplace_back(member.name, member.bytes);
    return members;
}

// Writes `members` as a .tar.gz at `path` (a bundle changed after export),
// each with its time in `mtimes`, else 1700000000.
void write_members(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members,
                   const std::map<std::string, time_t>& mtimes = {}) {
    struct archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_set_options(a, "hdrcharset=BINARY");  // names as their bytes, as export writes them
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& [name, data] : members) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_copy_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
        auto mtime = mtimes.find(name);
        archive_entry_set_mtime(entry, mtime == mtimes.end() ? 1700000000 : mtime->second, 0);
        ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK);
        ASSERT_EQ(archive_write_data(a, data.data(), data.size()), static_cast<la_ssize_t>(data.size()));
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

class PlogBundleTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef PLOG_HAS_BUNDLES
        GTEST_SKIP() << "this build of plog reads no bundles";
#endif
        // A second power file comes from a truncating write.
        const char* texts[] = {"boot done", "two\nlines", "bad \xff\xfe bytes", "Battery low",
                               "tab\there", "battery 12%"};
        int i = 0;
        for (const char* text : texts) {
            ASSERT_GT(write_data("power", "power_battery", text, i % 2), 0);
            ASSERT_GT(write_data("net", "net_wifi", (std::string("wifi ") + text).c_str(), (i + 1) % 2), 0);
            ++i;
        }
        ASSERT_GT(write_file("power", "power_charger", "charger on", 0, 1), 0);
        // A name that is not UTF-8: the manifest holds its bytes in base64.
        ASSERT_GT(write_data("net", "net_caf\xe9", "latin-1 name", 1), 0);
        // A bundle keeps times to the second: the newest file is newest by
        // a second, so that the store and the bundle name the same one.
        for (const std::string& name : list_dir(root.module_dir("power"))) {
            if (name.rfind("power_charger", 0) == 0) {
                set_mtime(root.module_dir("power") + "/" + name, time(nullptr) + 5);
            }
        }
        PlogOutcome exported = run_plog(root, "export -o '" + bundle + "'");
        ASSERT_EQ(exported.status, 0) << exported.err;
    }

    TestRoot root;
    std::string bundle = root.path("/bundle.tar.gz");
};

TEST_F(PlogBundleTest, ShowsWhatTheStoreShows) {
    const char* rows[] = {
        "--json",
        "-o json-pretty",
        "-o cat",
        "",
        "-n 3",
        "-r",
        "-r -n 2 --json",
        "--module net --json",
        "--file power_charger",
        "--since today --until tomorrow --json",
#ifdef PLOG_HAS_REGEX
        "--grep battery --json",
        "--grep '^wifi' --grep charger",
#endif
    };
    for (const char* arguments : rows) {
        SCOPED_TRACE(arguments);
        PlogOutcome from_store = run_plog(root, std::string("show --no-pager ") + arguments);
        PlogOutcome from_bundle =
            run_plog(root, std::string("show --no-pager --root '") + bundle + "' " + arguments);
        ASSERT_EQ(from_store.status, 0) << from_store.err;
        ASSERT_EQ(from_bundle.status, 0) << from_bundle.err;
        EXPECT_FALSE(from_store.out.empty());
        EXPECT_EQ(from_bundle.out, without_file_identity(from_store.out));
    }
    // status: the same modules, files and sizes.
    PlogOutcome store_status = run_plog(root, "status");
    PlogOutcome bundle_status = run_plog(root, "status --root '" + bundle + "'");
    ASSERT_EQ(bundle_status.status, 0) << bundle_status.err;
    std::string modules_part = store_status.out.substr(store_status.out.find("\nmodule"));
    EXPECT_EQ(bundle_status.out.substr(bundle_status.out.find("\nmodule")), modules_part);
    PlogOutcome store_json = run_plog(root, "status --json");
    PlogOutcome bundle_json = run_plog(root, "status --json --root '" + bundle + "'");
    ASSERT_EQ(bundle_json.status, 0) << bundle_json.err;
    EXPECT_EQ(bundle_json.out.substr(bundle_json.out.find("\"modules\":")),
              store_json.out.substr(store_json.out.find("\"modules\":")));

    // Each module's oldest and newest record are those show finds.
    nlohmann::json status = nlohmann::json::parse(store_json.out);
    std::map<std::string, std::pair<std::string, std::string>> spans;
    for (const std::string& line : lines_of(run_plog(root, "show --json").out)) {
        nlohmann::json record = nlohmann::json::parse(line);
        std::string module = record["module"], time = record["time"];
        auto [it, added] = spans.emplace(module, std::make_pair(time, time));
        it->second.first = std::min(it->second.first, time);
        it->second.second = std::max(it->second.second, time);
    }
    ASSERT_EQ(status["modules"].size(), spans.size()) << store_json.out;
    for (const nlohmann::json& m : status["modules"]) {
        SCOPED_TRACE(m.dump());
        const auto& span = spans[m["module"].get<std::string>()];
        EXPECT_EQ(m["oldest_record"], span.first);
        EXPECT_EQ(m["newest_record"], span.second);
        EXPECT_GT(m["files"].get<int>(), 0);
    }
    EXPECT_GT(status["bytes"].get<uint64_t>(), 0u);
    EXPECT_TRUE(status["limits"].contains("root_size"));
}

// status of a bundle shows the limits its manifest names (the device's at
// the export), whatever the reading machine's settings are.
TEST_F(PlogBundleTest, StatusShowsTheLimitsOfTheManifest) {
    write_text(root.app_settings(), shared_prefs({{"file_size", "3"}, {"dir_size", "40"}}));
    PlogOutcome status = run_plog(root, "status --root '" + bundle + "'");
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("limits       file 1.0 MiB, module 1.0 MiB, root 25.0 MiB (the device's, "
                              "from the manifest)\n"),
              std::string::npos)
        << status.out;
    PlogOutcome json_status = run_plog(root, "status --json --root '" + bundle + "'");
    EXPECT_NE(json_status.out.find("\"limits_source\":\"manifest\""), std::string::npos) << json_status.out;
}

TEST_F(PlogBundleTest, VerifiesAgainstTheManifest) {
    PlogOutcome clean = run_plog(root, "verify '" + bundle + "'");
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
    EXPECT_NE(clean.out.find("all 4 file(s) match the manifest"), std::string::npos) << clean.out;

    std::vector<std::pair<std::string, std::string>> members = read_members(read_text(bundle));
    ASSERT_EQ(members.size(), 5u);  // four record files, then the manifest
    std::map<std::string, time_t> mtimes;
    for (const tar_member& member : tar_members(read_text(bundle))) mtimes[member.name] = member.mtime;
    // The first file dropped, the second changed (same size), one added.
    std::vector<std::pair<std::string, std::string>> changed(members.begin() + 1, members.end());
    std::string missing = members[0].first;
    std::string altered = changed[0].first;
    changed[0].second[0] ^= 1;
    changed.insert(changed.begin(), {"power/planted.txt", "not exported\r\n"});
    std::string tampered = root.path("/tampered.tar.gz");
    write_members(tampered, changed, mtimes);
    PlogOutcome report = run_plog(root, "verify '" + tampered + "'");
    EXPECT_EQ(report.status, 1);
    EXPECT_NE(report.out.find("missing  " + missing + "\n"), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("changed  " + altered + " (SHA-256 differs)\n"), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("extra    power/planted.txt\n"), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("1 missing, 1 extra, 1 changed, 2 matching"), std::string::npos) << report.out;

    // A modification time changed (it dates the records without a header).
    std::map<std::string, time_t> moved = mtimes;
    moved[members[1].first] += 3600;
    write_members(tampered, members, moved);
    PlogOutcome retimed = run_plog(root, "verify '" + tampered + "'");
    EXPECT_EQ(retimed.status, 1);
    EXPECT_NE(retimed.out.find("changed  " + members[1].first + " (modified "), std::string::npos)
        << retimed.out;

    // Without a manifest there is nothing to check against.
    write_members(tampered, {members[0]});
    EXPECT_EQ(run_plog(root, "verify '" + tampered + "'").status, 1);
    // Not a bundle at all.
    write_text(tampered, "plain text\n");
    PlogOutcome garbage = run_plog(root, "verify '" + tampered + "'");
    EXPECT_EQ(garbage.status, 1);
    EXPECT_FALSE(garbage.err.empty());
    EXPECT_EQ(run_plog(root, "verify").status, 2);
}

TEST_F(PlogBundleTest, MemberNamesNeverLeaveTheBundle) {
    std::vector<std::pair<std::string, std::string>> members = read_members(read_text(bundle));
    std::string outside = root.path("/escaped.txt");
    for (const std::string& name :
         {std::string("../escaped.txt"), "/" + outside.substr(1), std::string("power/../../escaped.txt"),
          std::string("power/deeper/x.txt"), std::string("./x.txt"), std::string("power/..")}) {
        members.insert(members.begin(), {name, "hostile\r\n"});
    }
    std::string hostile = root.path("/hostile.tar.gz");
    write_members(hostile, members);
    PlogOutcome shown = run_plog(root, "show --no-pager -o cat --root '" + hostile + "'");
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out.find("hostile"), std::string::npos) << shown.out;
    EXPECT_NE(shown.err.find("member \"../escaped.txt\" skipped (not MODULE/FILE)"), std::string::npos)
        << shown.err;
    EXPECT_FALSE(exists(outside));
    EXPECT_FALSE(exists(root.path("/power")));
    PlogOutcome report = run_plog(root, "verify '" + hostile + "'");
    EXPECT_EQ(report.status, 1);
    EXPECT_NE(report.out.find("extra    ../escaped.txt\n"), std::string::npos) << report.out;
    EXPECT_FALSE(exists(outside));
}

}  // namespace

namespace {

// A bundle of more files than the process may hold descriptors reads whole:
// its files share one memory file.
TEST_F(PlogBundleTest, HoldsMoreFilesThanDescriptors) {
    for (int i = 0; i < 150; ++i) {
        std::string file = "many_f" + std::to_string(i);
        ASSERT_GT(write_data("many", file.c_str(), ("record of " + file).c_str(), 1), 0);
    }
    std::string big = root.path("/many.tar.gz");
    ASSERT_EQ(run_plog(root, "export --module many -o '" + big + "'").status, 0);
    std::string line = "ulimit -n 48; " + plog_command_line(root, "show -o cat --root '" + big + "'") +
                       " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << out;
    std::vector<std::string> lines = lines_of(out);
    EXPECT_EQ(lines.size(), 150u) << out.substr(0, 2000);
    for (const std::string& l : lines) EXPECT_EQ(l.rfind("record of many_f", 0), 0u) << l;
}

}  // namespace

namespace {

// An interrupted pull (the first 80% of a bundle): show and status read
// every member before the cut, say that the rest is missing, and exit 1.
TEST(PlogBundleCutTest, ReadsEveryMemberBeforeTheCut) {
#ifndef PLOG_HAS_BUNDLES
    GTEST_SKIP() << "this build of plog reads no bundles";
#endif
    TestRoot root;
    // Members that do not compress, so that the cut falls among them.
    std::vector<std::pair<std::string, std::string>> members;
    uint32_t state = 12345;
    for (int file = 0; file < 5; ++file) {
        std::string bytes;
        for (int record = 0; record < 40; ++record) {
            std::string text = "f" + std::to_string(file) + " r" + std::to_string(record) + " ";
            for (int i = 0; i < 400; ++i) {
                state = state * 1103515245u + 12345u;
                text += static_cast<char>('!' + (state >> 16) % 90);
            }
            bytes += text + "\r\n";
        }
        members.emplace_back("m/m_log_" + std::to_string(file) + ".txt", bytes);
    }
    std::string whole = root.path("/whole.tar.gz");
    ASSERT_NO_FATAL_FAILURE(write_members(whole, members));
    std::string bytes = read_text(whole);
    std::string cut = root.path("/cut.tar.gz");
    write_text(cut, bytes.substr(0, bytes.size() * 8 / 10));

    PlogOutcome all = run_plog(root, "show --no-pager -o cat --root '" + whole + "'");
    ASSERT_EQ(all.status, 0) << all.err;
    PlogOutcome shown = run_plog(root, "show --no-pager -o cat --root '" + cut + "'");
    EXPECT_EQ(shown.status, 1);
    EXPECT_NE(shown.err.find("is cut short after"), std::string::npos) << shown.err;
    // The whole members before the cut, in full: at least the first three
    // of five, and not the last.
    std::vector<std::string> got = lines_of(shown.out);
    std::vector<std::string> expected = lines_of(all.out);
    ASSERT_GE(got.size(), 3u * 40);
    ASSERT_LT(got.size(), expected.size());
    EXPECT_EQ(got.size() % 40, 0u) << "a member read in part";
    EXPECT_EQ(got, std::vector<std::string>(expected.begin(), expected.begin() + got.size()));

    PlogOutcome status = run_plog(root, "status --root '" + cut + "'");
    EXPECT_EQ(status.status, 1);
    EXPECT_NE(status.out.find("\nm "), std::string::npos) << status.out;
}

}  // namespace
