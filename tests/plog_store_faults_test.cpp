// plog over the stores devices leave behind: names that are not UTF-8,
// output that cannot be written, files deleted while read, modules that
// cannot be read, many files under a low descriptor limit, big records,
// files rewritten in place, a root reached through a link, planted FIFOs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "korvane_utils.h"
#include "support/plog_follower.h"
#include "support/plog_json.h"
#include "support/plog_reading_fixture.h"
#include "support/plog_runner.h"
#include "support/tar_members.h"
#include "support/test_root.h"

using namespace korvane_test;
using nlohmann::json;

namespace {

using PlogStoreFaultsTest = PlogReadingTest;

// The second is printed as it stands, without wrapping: 0 gives `..._120000.txt` and 60 gives
// `..._120060.txt`. Callers need it for names that differ and sort in order; the time of a file is
// planted separately as an epoch value.
std::string stamped(const std::string& prefix, int second) {
    char name[128];
    snprintf(name, sizeof name, "%s_2024-05-01_1200%02d.txt", prefix.c_str(), second);
    return name;
}

// One file has bytes that are not UTF-8 in both its module and its own name, the other is plain
// ASCII. Checking them side by side shows that exact names survive and that ordinary names gain no
// extra fields.
TEST_F(PlogStoreFaultsTest, NamesThatAreNotUtf8AreExportedAndShownExactly) {
    const std::string module = "mod\xe9";  // Latin-1, as a device may name it
    // Both names are broken on purpose: `\xe9` would start a three-byte character but nothing
    // follows it, and `\xff` never occurs in UTF-8. The underscore after `\xff` also ends the hex
    // escape, which would swallow a following hex digit.
    const std::string file = module + "_log\xff_2024-05-01_120000.txt";
    plant(module, file, "hello\r\n", 1714564800);
    plant("power", stamped("power_battery", 1), "plain\r\n", 1714564801);

    PlogOutcome shown = plog("show --json");
    ASSERT_EQ(shown.status, 0) << shown.err;
    std::vector<json> records = json_lines(shown.out);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(bytes_of(records[0], "module"), module);
    EXPECT_EQ(bytes_of(records[0], "file"), file);
    // JSON strings must be valid Unicode, so odd names need a base64 field beside them. The plain
    // name must not carry one, or readers could not tell the two cases apart.
    EXPECT_FALSE(records[1].contains("module_base64"));
    EXPECT_FALSE(records[1].contains("file_base64"));

#ifdef PLOG_HAS_EXPORT
    std::string bundle = root.path("/bundle.tar.gz");
    PlogOutcome exported = plog("export -o '" + bundle + "'");
    ASSERT_EQ(exported.status, 0) << exported.err;
    std::map<std::string, tar_entry> entries = read_tar_gz(read_text(bundle));
    ASSERT_EQ(entries.count(module + "/" + file), 1u) << "archived under its exact name";
    EXPECT_EQ(entries[module + "/" + file].bytes, "hello\r\n");
    // With exceptions turned off, bad JSON comes back as a discarded value, so the next assertion
    // fails cleanly instead of a throw ending the test.
    json manifest = json::parse(entries["manifest.json"].bytes, nullptr, false);
    ASSERT_FALSE(manifest.is_discarded());
    std::set<std::string> listed;
    for (const json& f : manifest["files"]) {
        listed.insert(bytes_of(f, "module") + "/" + bytes_of(f, "name"));
    }
    // Comparing whole sets catches a file missing from the manifest as well as one that should not
    // be there.
    EXPECT_EQ(listed, (std::set<std::string>{module + "/" + file,
                                             "power/" + stamped("power_battery", 1)}));
#endif
}

TEST_F(PlogStoreFaultsTest, AFailedExportLeavesNoBundle) {
#ifndef PLOG_HAS_EXPORT
    GTEST_SKIP() << "this build of plog has no export (libarchive not found)";
#endif
    // Bytes that do not compress, more than the file-size limit lets out.
    std::string noise;
    // A fixed seed gives the same bytes on every run. The unsigned state wraps modulo 2^32, and
    // the upper bits are used because the low bits of such a generator repeat quickly. The first
    // step gives 1103527590, whose upper half is 16838; modulo 90 that is 8, so the first
    // character is `)`. Characters run from `!` to `z`, so no line end can split the record.
    unsigned state = 1;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1103515245 + 12345;
        noise += static_cast<char>('!' + (state >> 16) % 90);
    }
    plant("power", stamped("power_battery", 0), noise + "\r\n", 1714564800);
    std::string dir = root.path("/out");
    make_dirs(dir);
    // Ignoring SIGXFSZ is inherited across exec, so a write past the limit fails with an error
    // plog can report instead of killing it. The limit of 64 blocks is at most 64 KiB, whether the
    // shell counts 512 or 1024 bytes to a block. The noise holds about 6.5 bits per character,
    // some 160 KB even when packed well, so the limit is surely hit.
    PlogOutcome failed = plog("export -o '" + dir + "/bundle.tar.gz'", "trap '' XFSZ; ulimit -f 64;");
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("export failed"), std::string::npos) << failed.err;
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{}) << "neither the bundle nor a part of it";
}

// A bundle is renamed into place, but what exists under the name asked
// for and is not a regular file is written through and stays what it was.
TEST_F(PlogStoreFaultsTest, ExportWritesThroughLinksAndFifos) {
#ifndef PLOG_HAS_EXPORT
    GTEST_SKIP() << "this build of plog has no export (libarchive not found)";
#endif
    plant("power", stamped("power_battery", 0), "real\r\n", 1714564800);
    std::string target = root.path("/real.tar.gz"), link = root.path("/link.tar.gz");
    // The old content lets the test tell a target that was written through from one left alone
    // while the link was replaced.
    write_text(target, "old");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    PlogOutcome linked = plog("export -o '" + link + "'");
    ASSERT_EQ(linked.status, 0) << linked.err;
    struct stat st;
    // lstat looks at the link itself; stat would follow it and see a regular file whether or not
    // the link survived.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_tar_gz(read_text(target)).count("power/" + stamped("power_battery", 0)), 1u);

    std::string fifo = root.path("/pipe"), got = root.path("/got");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    // Opening a FIFO for writing blocks until someone reads, so a child must drain it while export
    // runs. It leaves through `_exit`, which skips the parent's exit handlers and does not flush
    // copied stdio buffers a second time.
    pid_t reader = fork();
    if (reader == 0) {
        write_text(got, read_text(fifo));
        _exit(0);
    }
    PlogOutcome piped = plog("export -o '" + fifo + "'");
    // The child has finished writing its copy once it is reaped, so this wait must come before the
    // copy is read.
    waitpid(reader, nullptr, 0);
    ASSERT_EQ(piped.status, 0) << piped.err;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(read_tar_gz(read_text(got)).count("manifest.json"), 1u);
}

TEST_F(PlogStoreFaultsTest, OutputThatCannotBeWrittenIsAFailure) {
    plant("power", stamped("power_battery", 0), "one\r\ntwo\r\n", 1714564800);
    // Each command produces output of its own kind, from records to help text, and each must
    // notice a failed write.
    std::vector<std::string> commands = {"show", "show --json", "status", "--help"};
#ifdef PLOG_HAS_EXPORT
    commands.push_back("export -o -");
#endif
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        // Every write to `/dev/full` fails with ENOSPC. With buffered output the error may show up
        // as late as the final flush, so a command that ignores the result of that flush would
        // still exit with 0.
        PlogOutcome full = plog(command + " >/dev/full");
        EXPECT_EQ(full.status, 1);
        EXPECT_NE(full.err, "");
    }
    // A collector's cursors never pass records that did not go out: the
    // next run reads them again.
    std::string cursors = root.path("/cursors");
    // The run fails before any cursor was saved, so no cursor file may appear; if one did, the
    // next run would skip records nobody received.
    ASSERT_EQ(plog("show --json --cursor-file '" + cursors + "' >/dev/full").status, 1);
    EXPECT_FALSE(exists(cursors));
    // This run succeeds, so it must print the records the failed run lost and leave the cursors at
    // the end of the file.
    PlogOutcome whole = plog("show --cursor-file '" + cursors + "'");
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.out.find("two"), std::string::npos);
    std::string saved = read_text(cursors);
    // Even on a full device this exits with 0, because the cursors already cover every record and
    // no write is attempted.
    ASSERT_EQ(plog("show --json --cursor-file '" + cursors + "' >/dev/full").status, 0)
        << "nothing new to write";
    // A new file dated one minute later gives the next run something to print, and so something to
    // fail on.
    plant("power", stamped("power_battery", 60), "three\r\n", 1714564860);
    ASSERT_EQ(plog("show --json --cursor-file '" + cursors + "' >/dev/full").status, 1);
    // The saved cursors must be byte for byte what they were: a partial advance would lose "three"
    // for the run that follows.
    EXPECT_EQ(read_text(cursors), saved);
    PlogOutcome rest = plog("show --cursor-file '" + cursors + "'");
    EXPECT_NE(rest.out.find("three"), std::string::npos) << rest.out;
}

// A quota pass deletes files while they are read: that is no error.
TEST_F(PlogStoreFaultsTest, FilesDeletedWhileReadArePassedOverQuietly) {
    std::string dir = root.module_dir("power");
    bool raced = false;
    // The race cannot be forced, so it is tried up to 20 times and the loop ends at the first
    // attempt where deletion and reading overlapped.
    for (int attempt = 0; attempt < 20 && !raced; ++attempt) {
        SCOPED_TRACE(attempt);
        make_dirs(dir);
        for (int i = 0; i < 2000; ++i) {
            write_text(dir + "/power_" + std::to_string(100000 + i) + ".txt", "rec\r\n");
        }
        // The subshell deletes in the background while show starts, so the two run at once.
        PlogOutcome shown = plog("show", "(rm -f '" + dir + "'/*) &");
        EXPECT_EQ(shown.status, 0) << shown.err;
        EXPECT_EQ(shown.err, "");
        size_t lines = static_cast<size_t>(std::count(shown.out.begin(), shown.out.end(), '\n'));
        // Each file holds one record, so the line count tells who won. 0 means the files were gone
        // before they were read, 2000 means none vanished in time, and a number between them means
        // some were deleted under the reader.
        raced = lines > 0 && lines < 2000;
        // Clearing the directory lets the next attempt plant its full 2000 files again, which the
        // count above depends on.
        remove_tree(dir);
    }
    // Without an overlap the case was not exercised, so the test reports a skip rather than a
    // pass.
    if (!raced) GTEST_SKIP() << "no deletion came between a listing and an open";
}

TEST_F(PlogStoreFaultsTest, ModulesThatCannotBeReadAreReported) {
    if (system("setpriv --help >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is not installed";
    plant("locked", stamped("locked_log", 0), "hidden\r\n", 1714564800);
    plant("power", stamped("power_battery", 0), "kept\r\n", 1714564800);
    ASSERT_EQ(chmod(root.module_dir("locked").c_str(), 0), 0);
    // Root passes over permission bits through these two capabilities. Taking them out of the
    // bounding set means the program run next does not get them, so mode 0 really locks the
    // directory even when the tests run as root.
    const std::string unprivileged = "setpriv --bounding-set -dac_override,-dac_read_search";
    PlogOutcome status = plog("status", unprivileged);
    // The mode is restored before anything is checked, so a failed assertion cannot leave a
    // directory that cleanup is unable to enter.
    chmod(root.module_dir("locked").c_str(), 0755);
    EXPECT_EQ(status.status, 1);
    EXPECT_NE(status.out.find("locked  cannot be read: Permission denied"), std::string::npos)
        << status.out;
    // One locked module must not hide the others: status fails as a whole but still lists what it
    // could read.
    EXPECT_NE(status.out.find("power "), std::string::npos) << status.out;

#ifdef PLOG_HAS_EXPORT
    ASSERT_EQ(chmod(root.module_dir("locked").c_str(), 0), 0);
    PlogOutcome exported = plog("export -o -", unprivileged);
    chmod(root.module_dir("locked").c_str(), 0755);
    EXPECT_EQ(exported.status, 1);
    json manifest = json::parse(read_tar_gz(exported.out)["manifest.json"].bytes, nullptr, false);
    ASSERT_FALSE(manifest.is_discarded());
    // The bundle is still written to standard output although the exit status is 1, and its
    // manifest names the locked module with the reason, so whoever receives it can see the gap.
    ASSERT_EQ(manifest["unreadable"].size(), 1u) << manifest.dump();
    EXPECT_EQ(manifest["unreadable"][0]["module"], "locked");
    EXPECT_EQ(manifest["unreadable"][0]["error"], "Permission denied");
    EXPECT_EQ(manifest["files"].size(), 1u);
#endif
}

// Skipped entries are not errors: export exits with 0 but records each one with its reason, so a
// link to a file outside the store leaves a trace without its content being taken.
TEST_F(PlogStoreFaultsTest, TheManifestListsWhatWasSkipped) {
#ifndef PLOG_HAS_EXPORT
    GTEST_SKIP() << "this build of plog has no export (libarchive not found)";
#endif
    plant("power", stamped("power_battery", 0), "real\r\n", 1714564800);
    std::string dir = root.module_dir("power");
    ASSERT_EQ(symlink("/etc/passwd", (dir + "/power_link.txt").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/power_fifo.txt").c_str(), 0666), 0);
    PlogOutcome exported = plog("export -o -");
    ASSERT_EQ(exported.status, 0) << exported.err;
    json manifest = json::parse(read_tar_gz(exported.out)["manifest.json"].bytes, nullptr, false);
    std::map<std::string, std::string> skipped;
    for (const json& s : manifest["skipped"]) skipped[s["name"]] = s["reason"];
    EXPECT_EQ(skipped, (std::map<std::string, std::string>{{"power_link.txt", "a link"},
                                                           {"power_fifo.txt", "not a regular file"}}));
}

// More files than descriptors: every record, in time order.
TEST_F(PlogStoreFaultsTest, ShowReadsMoreFilesThanItHasDescriptors) {
    std::string dir = root.module_dir("many");
    make_dirs(dir);
    const int files = 1100;
    for (int i = 0; i < files; ++i) {
        // Unstamped names, interleaved times: every file overlaps the others.
        char bytes[128];
        // The index is spread with minutes first: file 1 gets 12:01:00 and file 60 gets 12:00:01,
        // which is earlier. Time order therefore differs from name order, and reading the files
        // one after another would fail the check below. The two records of a file share the time
        // given by its header.
        snprintf(bytes, sizeof bytes, "\r\n2024-05-01 12:%02d:%02d\r\nv\r\nfile %d\r\nmore %d\r\n",
                 i % 60, i / 60, i, i);
        write_text(dir + "/f" + std::to_string(i) + ".txt", bytes);
    }
    PlogOutcome shown = plog("show --json", "prlimit --nofile=64:64");
    ASSERT_EQ(shown.status, 0) << shown.err;
    std::vector<json> records = json_lines(shown.out);
    ASSERT_EQ(records.size(), 2u * files);
    for (size_t i = 1; i < records.size(); ++i) {
        // The times have a fixed width with the largest unit first, so comparing them as strings
        // compares them as times. Equal times are allowed, since the records of one file share
        // theirs.
        ASSERT_LE(records[i - 1]["time"].get<std::string>(), records[i]["time"].get<std::string>())
            << i;
    }
    // The count alone would accept one record printed twice and another lost; 2200 distinct texts
    // rule that out.
    std::set<std::string> texts;
    for (const json& r : records) texts.insert(r["text"].get<std::string>());
    EXPECT_EQ(texts.size(), 2u * files);
}

// Files small and large whose records interleave, more than there are
// descriptors: a file whose last records wait in its buffer is read on from
// there, a larger one opened again; either way every record comes once, in
// time order, each file's in file order.
TEST_F(PlogStoreFaultsTest, ShowReadsSmallAndLargeInterleavedFiles) {
    std::string dir = root.module_dir("mixed");
    make_dirs(dir);
    const int files = 300;
    size_t expected = 0;
    for (int i = 0; i < files; ++i) {
        // Of the 300 files, 43 are large with 40 records of over 1 KiB, and 257 are small with 3
        // records. That makes 1720 + 771 = 2491 records in all.
        bool large = i % 7 == 0;  // more than a waiting file keeps
        int records = large ? 40 : 3;
        std::string bytes;
        for (int r = 0; r < records; ++r) {
            char head[96];
            // Record number sets the minute and file number the second, so record 0 of every file
            // comes before record 1 of any. The reader must go round all the files for each minute
            // instead of finishing one at a time.
            snprintf(head, sizeof head, "\r\n2024-05-01 12:%02d:%02d\r\nv\r\nfile %d record %d ", r % 60,
                     i % 60, i, r);
            bytes += head;
            if (large) bytes += std::string(1024, 'x');
            bytes += "\r\n";
        }
        expected += static_cast<size_t>(records);
        write_text(dir + "/f" + std::to_string(i) + ".txt", bytes);
    }
    for (const char* query : {"show --json", "show --json -n 500", "show --json -r"}) {
        SCOPED_TRACE(query);
        PlogOutcome shown = plog(query, "prlimit --nofile=64:64");
        ASSERT_EQ(shown.status, 0) << shown.err;
        std::vector<json> records = json_lines(shown.out);
        bool reverse = std::string(query).find("-r") != std::string::npos;
        bool last = std::string(query).find("-n") != std::string::npos;
        ASSERT_EQ(records.size(), last ? 500u : expected);
        // Newest-first output is turned round here, so the same order checks below serve all three
        // queries.
        if (reverse) std::reverse(records.begin(), records.end());
        std::map<std::string, int64_t> offsets;
        std::set<std::string> texts;
        for (size_t i = 0; i < records.size(); ++i) {
            if (i > 0) {
                ASSERT_LE(records[i - 1]["time"].get<std::string>(), records[i]["time"].get<std::string>())
                    << i;
            }
            std::string file = records[i]["file"].get<std::string>();
            int64_t offset = records[i]["offset"].get<int64_t>();
            auto seen = offsets.find(file);
            if (seen != offsets.end()) {
                // Offsets within one file must strictly grow, which catches a record repeated or
                // passed out of order when a file is opened again, even where the times are equal.
                EXPECT_GT(offset, seen->second) << file;
            }
            offsets[file] = offset;
            texts.insert(records[i]["text"].get<std::string>());
        }
        EXPECT_EQ(texts.size(), records.size());
    }
}

// show -r over more records than it keeps places of in memory (the older
// ones wait in a temporary file): the records of show, in reverse.
TEST_F(PlogStoreFaultsTest, ShowNewestFirstOverManyRecords) {
    std::string dir = root.module_dir("many");
    make_dirs(dir);
    for (int f = 0; f < 3; ++f) {
        std::string bytes;
        for (int r = 0; r < 30000; ++r) {
            char record[96];
            // The shift by file wraps within the minute without a carry, so times can step back
            // inside a file: in file 1, record 52 is stamped 00:00:59 and record 53 is stamped
            // 00:00:00. Reverse output must mirror forward output for such clocks too.
            snprintf(record, sizeof record, "\r\n2024-05-01 %02d:%02d:%02d\r\nv\r\nf%d r%d\r\n", r / 3600 % 24,
                     r / 60 % 60, (r + f * 7) % 60, f, r);
            bytes += record;
        }
        write_text(dir + "/many_f" + std::to_string(f) + ".txt", bytes);
    }
    PlogOutcome forward = plog("show -o cat");
    PlogOutcome reverse = plog("show -o cat -r");
    ASSERT_EQ(forward.status, 0) << forward.err;
    ASSERT_EQ(reverse.status, 0) << reverse.err;
    auto lines_of = [](const std::string& text) {
        std::vector<std::string> lines;
        size_t from = 0;
        // Each line ends at its newline; text after the last newline would be dropped, so a record
        // cut short shows up as a missing line.
        for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
            lines.push_back(text.substr(from, end - from));
        }
        return lines;
    };
    std::vector<std::string> expected = lines_of(forward.out);
    ASSERT_EQ(expected.size(), 90000u);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(lines_of(reverse.out), expected);
}

// Records larger than the writers' pieces, with characters of several
// bytes across every piece boundary, come out whole.
TEST_F(PlogStoreFaultsTest, BigRecordsComeOutWhole) {
    // The repeated unit is 19 bytes with characters of one, two, three and four bytes. As 19
    // shares no factor with a power of two, boundaries at such sizes drift through the unit and in
    // time cut each character at each place. The bare `\n` does not end a record; `\r\n` does.
    std::string text;
    while (text.size() < (3u << 20)) text += "abc \xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e\tline\n";
    // The bad byte comes after 3 MiB of valid text, so a writer cannot settle from the beginning
    // of the record whether it is valid UTF-8.
    std::string invalid = text + "\xff end";
    plant("big", stamped("big_log", 0), "\r\n2024-05-01 12:00:00\r\nv\r\n" + text + "\r\n" + invalid + "\r\n",
          1714564800);
    PlogOutcome shown = plog("show --json");
    ASSERT_EQ(shown.status, 0) << shown.err;
    std::vector<json> records = json_lines(shown.out);
    ASSERT_EQ(records.size(), 2u);
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text, as EXPECT_EQ
    // would.
    EXPECT_TRUE(text_of(records[0]) == text);
    EXPECT_FALSE(records[0].contains("text_base64"));
    EXPECT_TRUE(text_of(records[1]) == invalid);

    PlogOutcome human = plog("show");
    ASSERT_EQ(human.status, 0) << human.err;
    // Builds the form meant for people: a newline inside a record is followed by four spaces, so
    // continuation lines cannot pass for new records, and a tab is written as a backslash and `t`.
    std::string escaped;
    for (char c : text) {
        if (c == '\n') {
            escaped += "\n    ";
        } else if (c == '\t') {
            escaped += "\\t";
        } else {
            escaped += c;
        }
    }
    std::string first = "2024-05-01 12:00:00 big " + stamped("big_log", 0) + "  " + escaped + "\n";
    // The comparison covers the first record alone; the second, with its invalid byte, follows it
    // in the same output.
    EXPECT_TRUE(human.out.compare(0, first.size(), first) == 0);
}

TEST_F(PlogStoreFaultsTest, ShowEscapesC1Controls) {
    // `\xc2\x85` is U+0085, a C1 control in valid UTF-8, and the lone `\x85` is not valid at all;
    // both are shown as escapes. `\xc2\xa0` is U+00A0, just past the C1 range that ends at U+009F,
    // and must pass unchanged.
    plant("power", stamped("power_battery", 0), "next\xc2\x85line, lone \x85 and \xc2\xa0 kept\r\n",
          1714564800);
    PlogOutcome shown = plog("show");
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("  next\\xc2\\x85line, lone \\x85 and \xc2\xa0 kept\n"), std::string::npos)
        << shown.out;
}

// A FIFO planted in the store is never opened: a writer waiting on it
// stays blocked.
TEST_F(PlogStoreFaultsTest, PlantedFifosAreNotOpened) {
    plant("power", stamped("power_battery", 0), "real\r\n", 1714564800);
    std::string fifo = root.module_dir("power") + "/power_fifo.txt";
    std::string marker = root.path("/opened");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    pid_t writer = fork();
    if (writer == 0) {
        // The marker is written after this open returns, so its existence proves that some process
        // opened the reading end.
        int fd = open(fifo.c_str(), O_WRONLY);  // blocks until a reader opens it
        if (fd >= 0) write_text(marker, "x");
        _exit(0);
    }
    PlogOutcome shown = plog("show");
    PlogOutcome exported = plog("export -o '" + root.path("/bundle.tar.gz") + "'");
    // Leaves the child time to write the marker if it was released; checking at once could miss an
    // open that did happen.
    usleep(200 * 1000);
    EXPECT_FALSE(exists(marker)) << "the FIFO was opened";
    // The child is expected to be blocked for good, so it has to be killed before it can be
    // reaped.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.err.find("power/power_fifo.txt: skipped (not a regular file)"), std::string::npos)
        << shown.err;
}

// Waits until `follow` prints a line holding `text`, writing a sync record
// into its own module while it waits.
bool wait_for(PlogFollower& follow, const std::string& text, std::string* line) {
    for (int i = 0; i < 600; ++i) {
        while (follow.next_line(line, 1)) {
            if (line->find(text) != std::string::npos) return true;
        }
    }
    return false;
}

TEST_F(PlogStoreFaultsTest, FollowReadsAFileRewrittenInPlace) {
    make_dirs(root.module_dir("power"));
    PlogFollower follow(command_line("follow --json"));
    EXPECT_TRUE(follow.started());
    // The test goes on once a sync record has come through, so the rewrites below happen while
    // follow is known to be running and not during its startup.
    ASSERT_TRUE(follow.wait_until_following(
        [](int) { ASSERT_GT(write_data("sync", "sync_log", "ready?", 0), 0); },
        [](const std::string& line, int) { return line.find("ready?") != std::string::npos; }))
        << "follow never printed";
    std::string line;
    std::string path = root.module_dir("power") + "/" + stamped("power_battery", 0);
    // O_TRUNC empties the existing file and keeps its inode, so follow sees the same file with
    // other content, not a new one. An ASSERT in here leaves the lambda but not the test.
    auto rewrite = [&](const std::string& bytes) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    };
    rewrite("first record\r\n");
    ASSERT_TRUE(wait_for(follow, "first record", &line));
    // The same size, then a longer record: both from their start.
    rewrite("other record\r\n");
    // "first record" and "other record" both take 14 bytes with their line end, so the size alone
    // does not show that anything changed.
    ASSERT_TRUE(wait_for(follow, "record", &line));
    EXPECT_EQ(text_of(json::parse(line)), "other record");
    // This one takes 27 bytes. A reader that went on from offset 14 would print "d than both",
    // which lacks the word waited for, so the wait below would fail.
    rewrite("a longer record than both\r\n");
    ASSERT_TRUE(wait_for(follow, "record", &line));
    EXPECT_EQ(text_of(json::parse(line)), "a longer record than both");
    // The file has no time header, so the record is marked as timed by when it arrived.
    EXPECT_EQ(json::parse(line)["time_source"], "arrival");
    EXPECT_EQ(follow.stop(SIGTERM), 0);
}

// The link itself is passed as the root while records are written under the real directory, so a
// line coming out shows that follow watches what the link points to.
TEST_F(PlogStoreFaultsTest, FollowAcceptsARootReachedThroughALink) {
    make_dirs(root.log_root());
    std::string link = root.path("/linked_root");
    ASSERT_EQ(symlink(root.log_root().c_str(), link.c_str()), 0);
    PlogFollower follow(command_line("follow --root '" + link + "'"));
    EXPECT_TRUE(follow.started());
    EXPECT_TRUE(follow.wait_until_following(
        [](int) { ASSERT_GT(write_data("m", "m_log", "through the link", 0), 0); },
        [](const std::string& line, int) { return line.find("  through the link") != std::string::npos; }));
    EXPECT_EQ(follow.stop(SIGTERM), 0);
}

// More record files than descriptors: follow still follows every file
// that grows, giving back the descriptors of idle ones.
TEST_F(PlogStoreFaultsTest, FollowFollowsMoreFilesThanItHasDescriptors) {
    std::string dir = root.module_dir("many");
    make_dirs(dir);
    const int files = 60;
    for (int i = 0; i < files; ++i) write_text(dir + "/f" + std::to_string(i) + ".txt", "x\r\n");
    std::string err = root.path("/follow_err");
    PlogFollower follow("prlimit --nofile=32:32 " + command_line("follow") + " 2>'" + err + "'");
    EXPECT_TRUE(follow.started());
    ASSERT_TRUE(follow.wait_until_following(
        [](int) { ASSERT_GT(write_data("sync", "sync_log", "ready?", 0), 0); },
        [](const std::string& line, int) { return line.find("ready?") != std::string::npos; }))
        << "follow never printed";
    std::string line;
    std::set<std::string> expected, seen;
    // Every third file grows, 20 of the 60, spread over the whole range so that they are not just
    // the ones follow opened first or last.
    for (int i = 0; i < files; i += 3) {
        std::string text = "grown " + std::to_string(i);
        std::string path = dir + "/f" + std::to_string(i) + ".txt";
        // There is no O_CREAT: the growth must land in a file that follow has already met, and a
        // missing one fails the test.
        int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string record = text + "\r\n";
        ASSERT_EQ(write(fd, record.data(), record.size()), static_cast<ssize_t>(record.size()));
        close(fd);
        expected.insert(text);
    }
    while (seen.size() < expected.size()) {
        ASSERT_TRUE(follow.next_line(&line, 30)) << "missed some of them: " << seen.size();
        size_t at = line.find("  grown ");
        // The offset skips the two spaces before the text, and taking the rest of the line keeps
        // "grown 3" apart from "grown 30". Sync lines do not match and are passed over.
        if (at != std::string::npos) seen.insert(line.substr(at + 2));
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(follow.stop(SIGTERM), 0);
    // Standard error is read after follow has stopped, so it is complete; running short of
    // descriptors must not cause a message.
    EXPECT_EQ(read_text(err), "");
}

}  // namespace
