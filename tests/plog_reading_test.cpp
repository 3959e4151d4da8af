// plog show, export and follow end to end, over records the library wrote
// and over things planted in the store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "korvane_utils.h"
#include "support/plog_follower.h"
#include "support/plog_json.h"
#include "support/plog_reading_fixture.h"
#include "support/plog_runner.h"
#include "support/sha256_hex.h"
#include "support/tar_members.h"
#include "support/test_root.h"

using namespace korvane_test;
using nlohmann::json;

namespace {

// No text contains "\r\n", the pair that ends a record in the file, though two contain one half of
// it. The order matters: ShowGivesBackEveryRecordExactly writes the even entries with a header and
// the odd ones without, and refers to entries 3 and 4 by number.
const std::vector<std::string> TEXTS = {
    "plain", "two\nlines", "carriage\rreturn", "caf\xc3\xa9 \xe2\x82\xac", "bad \xff\xfe utf-8",
    "tab\tand \x1b escape",
};

TEST_F(PlogReadingTest, ShowGivesBackEveryRecordExactly) {
    for (size_t i = 0; i < TEXTS.size(); ++i) {
        // The last argument decides whether a header is written. Entry 0 gets one, so each later
        // record without its own has an earlier header in the file to take its time from.
        ASSERT_GT(write_data("power", "power_battery", TEXTS[i].c_str(), i % 2 == 0 ? 1 : 0), 0);
    }
    PlogOutcome shown = plog("show --json");
    ASSERT_EQ(shown.status, 0) << shown.err;
    std::vector<json> records = json_lines(shown.out);
    ASSERT_EQ(records.size(), TEXTS.size()) << shown.out;
    // All the texts are expected in one file, and its name is compared with every record's below.
    std::string file = list_dir(root.module_dir("power")).at(0);
    std::string bytes = read_text(root.module_dir("power") + "/" + file);
    for (size_t i = 0; i < TEXTS.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(text_of(records[i]), TEXTS[i]);
        EXPECT_EQ(records[i]["module"], "power");
        EXPECT_EQ(records[i]["file"], file);
        // Every record has a time; one without a header says where its
        // time comes from.
        EXPECT_TRUE(records[i]["time"].is_string());
        EXPECT_EQ(records[i]["time_source"], i % 2 == 0 ? "header" : "earlier_header");
        // The version stands in the header, so a record without one reports null even though it
        // does borrow the time.
        if (i % 2 == 0) {
            EXPECT_EQ(records[i]["version"], "unknown");
        } else {
            EXPECT_TRUE(records[i]["version"].is_null());
        }
        EXPECT_FALSE(records[i].contains("cut"));
        size_t offset = records[i]["offset"].get<size_t>();
        // The search starts at the reported offset, so an offset that lies past the record's text
        // makes it fail.
        EXPECT_NE(bytes.find(TEXTS[i] + "\r\n", offset), std::string::npos);
    }
    // Entry 4 is not valid UTF-8 and could not stand in a JSON string, so it comes with a base64
    // form. Entry 3 is valid UTF-8 beyond ASCII and needs none.
    EXPECT_EQ(records[4].contains("text_base64"), true);
    EXPECT_EQ(records[3].contains("text_base64"), false);

    PlogOutcome human = plog("show");
    // A line break inside a record continues on an indented line, so it can't be taken for a new
    // record. Other control characters are printed as escapes.
    EXPECT_NE(human.out.find("power " + file + "  two\n    lines\n"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("  carriage\\rreturn\n"), std::string::npos);
    EXPECT_NE(human.out.find("  tab\\tand \\x1b escape\n"), std::string::npos);

    // A copy anywhere reads the same, given the zone it was written in.
    std::string copy = root.path("/copy");
    ASSERT_EQ(system(("cp -a '" + root.log_root() + "' '" + copy + "'").c_str()), 0);
    PlogOutcome copied = plog("show --json --root '" + copy + "' --timezone '" +
                              records[0]["time_zone"].get<std::string>() + "'");
    // The copied files are new files with inodes of their own, so the outputs are compared by way
    // of without_file_identity.
    EXPECT_EQ(without_file_identity(copied.out), without_file_identity(shown.out));
}

TEST_F(PlogReadingTest, ShowMergesByTimeAndFilters) {
    const time_t day = 1700000000;
    // Headers at 10:00:00 and 10:00:02 in one file, 10:00:01 in the other;
    // the header-less record takes the time before it; a cut record ends b.
    plant("a", "a_log_2023-11-14_100000.txt",
          "\r\n2023-11-14 10:00:00\r\nv1\r\nfirst\r\nsame time\r\n\r\n2023-11-14 10:00:02\r\nv1\r\nthird\r\n",
          day);
    plant("b", "b_log_2023-11-14_100001.txt", "\r\n2023-11-14 10:00:01\r\nv2\r\nsecond\r\nunfinish",
          day);
    // This file has no header at all. Its name and its modification time are both a day later than
    // those of the others.
    plant("b", "other_2023-11-15_000000.txt", "next day\r\n", day + 86400);
    PlogOutcome all = plog("show --json");
    ASSERT_EQ(all.status, 0) << all.err;
    std::vector<std::string> texts;
    for (const json& r : json_lines(all.out)) texts.push_back(r["text"]);
    // "unfinish" borrows 10:00:01 from the header above it and so comes before "third" at
    // 10:00:02, though they are in different files.
    EXPECT_EQ(texts, (std::vector<std::string>{"first", "same time", "second", "unfinish", "third",
                                               "next day"}));
    // The file ends before this record's "\r\n", so the record is shown with a cut mark rather
    // than dropped.
    EXPECT_EQ(json_lines(all.out)[3]["cut"], true);

    struct row {
        const char* arguments;
        std::vector<std::string> texts;
    };
    // Repeated --module options add up, while --file narrows the result. Both ends of a time
    // window count: 10:00:01 and 10:00:02 are included. A date alone means its first moment, so
    // --until 2023-11-14 selects nothing from that day.
    const row rows[] = {
        {"--module b", {"second", "unfinish", "next day"}},
        {"--module a --module b --file b_", {"second", "unfinish"}},
        {"--grep ir", {"first", "third"}},
        // "same time" has no header: written after 10:00:00 and before its
        // file was last changed, it may lie in the window.
        {"--since '2023-11-14 10:00:01' --until '2023-11-14 10:00:02'",
         {"same time", "second", "unfinish", "third"}},
        {"--since 2023-11-15", {"next day"}},
        {"--until 2023-11-14", {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        PlogOutcome shown = plog(std::string("show --json ") + r.arguments);
        EXPECT_EQ(shown.status, 0) << shown.err;
        std::vector<std::string> got;
        for (const json& record : json_lines(shown.out)) got.push_back(record["text"]);
        EXPECT_EQ(got, r.texts);
    }
}

// Links, hard links, FIFOs and sockets planted in the store are neither
// shown nor exported, and reading never blocks on them.
void plant_hazards(const TestRoot& root) {
    std::string outside = root.path("/outside.txt");
    write_text(outside, "secret\r\n");
    std::string dir = root.module_dir("power");
    ASSERT_EQ(symlink(outside.c_str(), (dir + "/power_link.txt").c_str()), 0);
    std::string hard_source = root.path("/outside_hard.txt");
    write_text(hard_source, "hard secret\r\n");
    // By its type this is an ordinary file, and only its link count tells it apart. The source
    // stays in place, which keeps that count at two.
    ASSERT_EQ(link(hard_source.c_str(), (dir + "/power_hard.txt").c_str()), 0);
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a careless
    // open would hang the test.
    ASSERT_EQ(mkfifo((dir + "/power_fifo.txt").c_str(), 0666), 0);
    // This link stands where a module directory would, so links have to be noticed at that level
    // as well as among the files.
    ASSERT_EQ(symlink(root.path("").c_str(), (root.log_root() + "/linked_module").c_str()), 0);
}

TEST_F(PlogReadingTest, PlantedLinksAndFifosAreSkipped) {
    ASSERT_GT(write_data("power", "power_battery", "real", 0), 0);
    plant_hazards(root);
    PlogOutcome shown = plog("show");
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("  real\n"), std::string::npos);
    // Both planted texts contain "secret", so one search covers the symbolic link and the hard
    // link.
    EXPECT_EQ(shown.out.find("secret"), std::string::npos) << shown.out;
    EXPECT_NE(shown.err.find("power/power_link.txt: skipped (a link)"), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("power/power_hard.txt: skipped (has other hard links)"), std::string::npos);
    EXPECT_NE(shown.err.find("power/power_fifo.txt: skipped (not a regular file)"), std::string::npos);
}

TEST_F(PlogReadingTest, BadInputIsReported) {
    PlogOutcome missing = plog("show --root /nonexistent/plog");
    // A root that can't be read is a failure, status 1. The malformed arguments further down are
    // usage errors, status 2.
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "plog: the log root /nonexistent/plog cannot be read: No such file or directory\n");
#ifdef PLOG_HAS_EXPORT
    EXPECT_EQ(plog("export --root /nonexistent/plog -o -").status, 1);
#endif
    EXPECT_EQ(plog("follow --root /nonexistent/plog").status, 1);
    EXPECT_EQ(plog("status --root /nonexistent/plog").status, 1);
    // February has no 31st, and the date is refused rather than carried over into March.
    EXPECT_EQ(plog("show --since 2026-02-31").status, 2);
    EXPECT_EQ(plog("show --since soon").status, 2);
    EXPECT_EQ(plog("export").status, 2);

    // As root, a mode-000 file is readable: drop the capabilities that say so.
    if (system("setpriv --help >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is not installed";
    ASSERT_GT(write_data("power", "power_a", "kept", 0), 0);
    ASSERT_GT(write_data("power", "power_b", "hidden", 0), 0);
    std::string hidden;
    for (const std::string& name : list_dir(root.module_dir("power"))) {
        // The name on disk is longer than the one passed to write_data, so the file is found by
        // how it begins.
        if (name.rfind("power_b", 0) == 0) hidden = root.module_dir("power") + "/" + name;
    }
    ASSERT_EQ(chmod(hidden.c_str(), 0), 0);
    // Root passes over file modes through these two capabilities. Taking them out of the bounding
    // set before plog starts makes the mode count.
    PlogOutcome partial = plog("show", "setpriv --bounding-set -dac_override,-dac_read_search");
    // One unreadable file makes the status 1, but the records of the readable one are still
    // printed.
    EXPECT_EQ(partial.status, 1);
    EXPECT_NE(partial.out.find("  kept\n"), std::string::npos) << partial.out;
    EXPECT_NE(partial.err.find(": cannot be read: Permission denied"), std::string::npos) << partial.err;
}

TEST_F(PlogReadingTest, ExportHoldsTheFilesByteForByte) {
#ifndef PLOG_HAS_EXPORT
    GTEST_SKIP() << "this build of plog has no export (libarchive not found)";
#endif
    // The settings are in MiB and the manifest in bytes, so 2 and 30 are expected back as 2097152
    // and 31457280.
    write_text(root.app_settings(), shared_prefs({{"file_size", "2"}, {"dir_size", "30"}}));
    for (const std::string& text : TEXTS) ASSERT_GT(write_data("power", "power_battery", text.c_str(), 1), 0);
    ASSERT_GT(write_data("net", "net_wifi", "up", 0), 0);
    // The hazards are planted before either export, so both runs meet them.
    plant_hazards(root);
    std::string bundle = root.path("/bundle.tar.gz");
    PlogOutcome to_file = plog("export -o '" + bundle + "'");
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    PlogOutcome to_stdout = plog("export --module power -o -");
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;

    std::map<std::string, tar_entry> entries = read_tar_gz(read_text(bundle));
    std::set<std::string> expected = {"manifest.json"};
    for (const char* module : {"power", "net"}) {
        for (const std::string& name : list_dir(root.module_dir(module))) {
            // The names plant_hazards uses contain neither part, so the expected set leaves them
            // out without listing them.
            if (name.find("_battery_") != std::string::npos || name.find("_wifi_") != std::string::npos) {
                expected.insert(std::string(module) + "/" + name);
            }
        }
    }
    std::set<std::string> names;
    for (const auto& [name, entry] : entries) names.insert(name);
    EXPECT_EQ(names, expected) << "links, hard links and FIFOs stay out";

    json manifest = json::parse(entries["manifest.json"].bytes, nullptr, false);
    ASSERT_FALSE(manifest.is_discarded());
    EXPECT_EQ(manifest["product_version"], "unknown");
    EXPECT_EQ(manifest["limits"]["file_size"], 2u << 20);
    EXPECT_EQ(manifest["limits"]["root_size"], 30u << 20);
    // The manifest is a member of the archive but does not list itself, hence one fewer.
    ASSERT_EQ(manifest["files"].size(), expected.size() - 1);
    for (const json& file : manifest["files"]) {
        std::string path = file["module"].get<std::string>() + "/" + file["name"].get<std::string>();
        SCOPED_TRACE(path);
        std::string on_disk = read_text(root.log_root() + "/" + path);
        // Archive, file on disk and manifest are checked against each other, so a manifest that
        // fits its archive but not the source fails too.
        EXPECT_EQ(entries[path].bytes, on_disk);
        EXPECT_EQ(file["size"], on_disk.size());
        EXPECT_EQ(file["sha256"], sha256_hex(on_disk));
    }

    std::map<std::string, tar_entry> power_only = read_tar_gz(to_stdout.out);
    // The manifest and the one file of "power" make two; "net" is left out by --module.
    EXPECT_EQ(power_only.size(), 2u);
    for (const auto& [name, entry] : power_only) {
        EXPECT_TRUE(name == "manifest.json" || name.rfind("power/", 0) == 0) << name;
    }
}

TEST_F(PlogReadingTest, FollowPrintsEveryRecordOnceThroughTrimsPurgesAndANewRoot) {
#ifndef PLOG_HAS_JSON
    GTEST_SKIP() << "this build of plog has no --json";
#endif
    // Small limits: 1 MiB per file and module, 2 MiB for the root, so that
    // three writers make the quota passes trim files and purge modules.
    write_text(root.app_settings(), shared_prefs({{"file_size", "1"}, {"dir_size", "2"}}));
    // Stored before follow starts, and so not something it should print.
    ASSERT_GT(write_data("old", "old_log", "before the start", 0), 0);
    PlogFollower follow(command_line("follow --json"));
    EXPECT_TRUE(follow.started());

    // Ready once a record written now comes through.
    auto sync = [](int round) { return "sync " + std::to_string(round); };
    ASSERT_TRUE(follow.wait_until_following(
        [&](int round) { ASSERT_GT(write_data("sync", "sync_log", sync(round).c_str(), 0), 0); },
        [&](const std::string& line, int round) { return text_of(json::parse(line)) == sync(round); }))
        << "follow never printed";
    std::string line;

    const char* modules[] = {"alpha", "beta", "gamma"};
    const int records_each = 150;
    std::vector<pid_t> writers;
    for (const char* module : modules) {
        // Each module has a process of its own, so files are written, trimmed and purged
        // concurrently while follow reads.
        pid_t pid = fork();
        if (pid == 0) {
            // 150 records of about 20000 bytes come to some 3 MB a module and 9 MB in all, well
            // past the 1 MiB and 2 MiB limits.
            std::string padding(20000, 'x');
            for (int i = 0; i < records_each; ++i) {
                std::string text = std::string(module) + " " + std::to_string(i) + " " + padding;
                write_data(module, (std::string(module) + "_log").c_str(), text.c_str(), i % 3 == 0);
            }
            // The child leaves through _exit, so it does not run the exit handlers and destructors
            // that belong to the parent test.
            _exit(0);
        }
        writers.push_back(pid);
    }
    // The writers have to be finished before the files are listed, or records could still
    // disappear between the listing and the comparison.
    for (pid_t pid : writers) {
        int status;
        waitpid(pid, &status, 0);
    }
    // Every record still on disk now stayed long enough to be read.
    std::set<std::string> on_disk;
    for (const char* module : modules) {
        // A quota pass may have purged the whole module, which is allowed.
        if (!exists(root.module_dir(module))) continue;
        for (const std::string& name : list_dir(root.module_dir(module))) {
            std::string bytes = read_text(root.module_dir(module) + "/" + name);
            for (size_t at = bytes.find(module); at != std::string::npos; at = bytes.find(module, at + 1)) {
                // The key ends at the second space: "alpha 17 xxx" gives "alpha 17". A record cut
                // off before that space is not counted.
                size_t end = bytes.find(' ', bytes.find(' ', at) + 1);
                if (end != std::string::npos) on_disk.insert(bytes.substr(at, end - at));
            }
        }
    }
    EXPECT_FALSE(on_disk.empty());

    // A multiset keeps repeats, which the check for records printed twice needs.
    std::multiset<std::string> seen;
    std::set<std::string> written;
    for (const char* module : modules) {
        for (int i = 0; i < records_each; ++i) written.insert(std::string(module) + " " + std::to_string(i));
    }
    // Collects what follow prints up to the record `last`.
    auto read_until = [&](const std::string& last) {
        for (;;) {
            ASSERT_TRUE(follow.next_line(&line)) << "\"" << last << "\" never came";
            std::string text = text_of(json::parse(line));
            if (text == last) return;
            // These texts have no number and padding after them, so they are stored whole instead
            // of being shortened to a key.
            if (text.rfind("sync ", 0) == 0 || text == "in a new root") {
                seen.insert(text);
                continue;
            }
            std::string key = text.substr(0, text.find(' ', text.find(' ') + 1));
            // The key must be one a writer produced, so a text torn or joined by a trim shows up
            // here.
            EXPECT_EQ(written.count(key), 1u) << key;
            seen.insert(key);
        }
    };
    // Events come in order: once a record written now is printed, follow
    // has seen every file the writers left, and the root may go.
    ASSERT_GT(write_data("sync", "sync_log", "caught up", 0), 0);
    ASSERT_NO_FATAL_FAILURE(read_until("caught up"));
    // The root disappears while follow is running, and the next write creates it again. Follow has
    // to find the new directory without being restarted.
    remove_tree(root.log_root());
    ASSERT_GT(write_data("fresh", "fresh_log", "in a new root", 1), 0);
    ASSERT_GT(write_data("fresh", "fresh_log", "the end", 0), 0);
    ASSERT_NO_FATAL_FAILURE(read_until("the end"));
    for (const std::string& key : seen) EXPECT_EQ(seen.count(key), 1u) << key << " printed twice";
    EXPECT_EQ(seen.count("in a new root"), 1u);
    EXPECT_EQ(seen.count("before the start"), 0u);
    // Only what was still on disk is required. A record trimmed or purged during the run may have
    // gone before follow could read it.
    for (const std::string& key : on_disk) EXPECT_EQ(seen.count(key), 1u) << key << " missed";
    EXPECT_EQ(follow.stop(SIGTERM), 0);
}

TEST_F(PlogReadingTest, FollowStopsOnInterruptAndAClosedPipe) {
    // The directory is made first, because no record has been written yet when follow starts.
    make_dirs(root.log_root());
    {
        PlogFollower follow(command_line("follow"));
        EXPECT_TRUE(follow.started());
        ASSERT_TRUE(follow.wait_until_following(
            [](int) { ASSERT_GT(write_data("m", "m_log", "hello", 0), 0); },
            [](const std::string& line, int) { return line.find("  hello") != std::string::npos; }));
        EXPECT_EQ(follow.stop(SIGINT), 0);
    }
    // The reader of its output goes away while it waits: it ends by itself.
    PlogOutcome piped = plog("follow | head -c 1 >/dev/null; echo done",
                         "(sleep 1; KORVANE_TEST_ROOT='" + root.prefix() + "' " PLOG_RUNNER " '" PLOG_TESTING
                         "' write m m_log x >/dev/null) &");
    // The shell runs echo only after the whole pipeline has ended. "done" therefore shows that
    // follow stopped once head had taken its one byte and closed the pipe.
    EXPECT_EQ(piped.out, "done\n");
}

// status over a copy says whose figures it shows: the free space is this
// machine's, and the limits the library's defaults (a copy holds none of
// the device's settings); over the library's own store, its settings'.
TEST_F(PlogReadingTest, StatusOfACopySaysWhoseFiguresItShows) {
    // Both values differ from the defaults in the rows below (1 MiB a file, 25 MiB for the root),
    // so the output shows which source was used.
    write_text(root.app_settings(), shared_prefs({{"file_size", "2"}, {"dir_size", "30"}}));
    plant("power", "power_battery.txt", "one\r\n", time(nullptr) - 60);
    std::string copy = root.path("/copy");
    ASSERT_EQ(system(("cp -a '" + root.log_root() + "' '" + copy + "'").c_str()), 0);
    // Each of `parts` has to appear in the output and none of `absent` may, so a row also catches
    // wording that belongs to the other case.
    struct row {
        std::string arguments;
        std::vector<std::string> parts;
        std::vector<std::string> absent;
    };
    const row rows[] = {
        {"status", {"(writes need more than 100 MB)\n", "limits       file 2.0 MiB, module 2.0 MiB, root 30.0 MiB\n"},
         {"this machine", "defaults"}},
        {"status --root '" + copy + "'",
         {" of this machine, not the device's\n",
          "limits       file 1.0 MiB, module 1.0 MiB, root 25.0 MiB (the library's defaults: a copy "
          "holds no settings)\n"},
         {"writes need"}},
        {"status --json", {"\"free_space_of\":\"device\"", "\"file_size\":2097152", "\"limits_source\":\"settings\""}, {}},
        {"status --json --root '" + copy + "'",
         {"\"free_space_of\":\"this_machine\"", "\"file_size\":1048576", "\"limits_source\":\"defaults\""}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        PlogOutcome run = plog(r.arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        for (const std::string& part : r.parts) EXPECT_NE(run.out.find(part), std::string::npos) << run.out;
        for (const std::string& part : r.absent) EXPECT_EQ(run.out.find(part), std::string::npos) << run.out;
    }
}

// Records of one second keep the order they were written in within one
// file; across files, nothing on disk says which came first, and the
// files' (module, name) order decides.
TEST_F(PlogReadingTest, OneSecondKeepsEachFilesWrittenOrder) {
    // Every header carries this one second, so time alone can't order the records. z2 has no
    // header and takes the time of z1.
    const std::string second = "\r\n2026-03-01 10:00:00\r\nv\r\n";
    // Written z1 a1 z2 a2 z3, all in this second.
    plant("zeta", "zeta_log.txt", second + "z1\r\nz2\r\n" + second + "z3\r\n", time(nullptr) - 60);
    plant("alpha", "alpha_log.txt", second + "a1\r\n" + second + "a2\r\n", time(nullptr) - 60);
    PlogOutcome run = plog("show -o cat");
    ASSERT_EQ(run.status, 0) << run.err;
    // alpha comes first by name although z1 was written before a1, and each file's own order is
    // kept.
    EXPECT_EQ(lines_of(run.out), (std::vector<std::string>{"a1", "a2", "z1", "z2", "z3"}));
    PlogOutcome reversed = plog("show -o cat -r");
    // The reversed output is the exact mirror, so ties within the second are turned round as well.
    EXPECT_EQ(lines_of(reversed.out), (std::vector<std::string>{"z3", "z2", "z1", "a2", "a1"}));
    PlogOutcome last = plog("show -o cat -n 3");
    // -n takes the end of the forward order and still prints it oldest first.
    EXPECT_EQ(lines_of(last.out), (std::vector<std::string>{"z1", "z2", "z3"}));
}

}  // namespace
