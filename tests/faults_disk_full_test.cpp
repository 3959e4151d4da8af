// A full disk under the log root: the log root is a tiny tmpfs of its own
// (in a private mount namespace), while /data keeps more than the free-space
// floor, so the writes themselves run out of room, in the middle of a
// record.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvane_utils.h"
#include "messages.h"
#include "support/capture_fd.h"
#include "support/child_run.h"
#include "support/fd_count.h"
#include "support/tagged_record.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

constexpr size_t RECORD_LENGTH = 3001;  // not a multiple of a page

class DiskFullTest : public FdLeakCheckedTest {
  protected:
    void SetUp() override {
        FdLeakCheckedTest::SetUp();
        make_dirs(root.log_root());
    }

    std::string grow() {
        return mount(nullptr, root.log_root().c_str(), nullptr, MS_REMOUNT, "size=1m") == 0
                   ? ""
                   : std::string("remount: ") + strerror(errno);
    }

    // Every file of module power, with its records.
    std::vector<record_file_scan> scans() const {
        std::vector<record_file_scan> out;
        for (const std::string& name : list_dir(root.module_dir("power"))) {
            out.push_back(scan_record_file(read_text(root.module_dir("power") + "/" + name)));
        }
        return out;
    }

    TestRoot root;
};

// One writer fills the disk: every record before the one that hits the
// wall is whole, that one holds exactly the bytes its result reports and
// is closed, a call while the disk is full stores nothing, and once there
// is room again the next record is whole and stands on its own.
TEST_F(DiskFullTest, RecordCutByAFullDiskIsReportedAndClosed) {
    KORVANE_EXPECT_CHILD(run_on_tmpfs(root.log_root(), "size=64k", [&]() -> std::string {
        problems p;
        LogCapture log;
        std::vector<std::string> whole;
        std::string cut;
        int cut_result = -2;
        for (uint32_t s = 0; s < 100 && cut.empty(); ++s) {
            std::string text = make_tagged_record(0, s, RECORD_LENGTH);
            int r = write_data("power", "power_battery", text.c_str(), 0);
            if (r == static_cast<int>(text.size())) {
                whole.push_back(text);
            } else {
                cut = text;
                cut_result = r;
            }
        }
        if (cut.empty()) return "the disk never filled";
        p.check(cut_result >= 0 && cut_result < static_cast<int>(RECORD_LENGTH),
                "cut record's result " + std::to_string(cut_result));
        p.check(log.all().find(formatted(MSG_WRITE_FAIL, "No space left on device")) != std::string::npos,
                "no write failure logged: " + log.all());

        std::string blocked = make_tagged_record(0, 1000, 100);
        int r = write_data("power", "power_battery", blocked.c_str(), 0);
        p.check(r == 0, "a record on a full disk gave " + std::to_string(r));

        std::string error = grow();
        if (!error.empty()) return error;
        std::string after = make_tagged_record(0, 2000, 200);
        r = write_data("power", "power_battery", after.c_str(), 1);
        p.check(r == static_cast<int>(after.size()), "after space returned: " + std::to_string(r));

        std::vector<record_file_scan> files = scans();
        if (files.size() != 1) return p.text() + "expected one file, found " + std::to_string(files.size());
        const record_file_scan& scan = files[0];
        for (const std::string& problem : scan.problems) p.add("file: " + problem);
        if (scan.records.size() != whole.size() + 2) {
            return p.text() + std::to_string(scan.records.size()) + " records for " +
                   std::to_string(whole.size()) + " whole ones, the cut one and the last";
        }
        for (size_t i = 0; i < whole.size(); ++i) {
            p.check(scan.records[i].text == whole[i], "record " + std::to_string(i) + " changed");
        }
        const std::string& stored = scan.records[whole.size()].text;
        p.check(static_cast<int>(stored.size()) == cut_result,
                "cut record stores " + std::to_string(stored.size()) + " bytes, result said " +
                    std::to_string(cut_result));
        p.check(cut.compare(0, stored.size(), stored) == 0, "cut record is not a beginning of its text");
        p.check(scan.records.back().text == after && scan.records.back().with_header,
                "the record after space returned is not whole: " + scan.records.back().text.substr(0, 80));
        return p.text();
    }));
}

// Several writers run into the full disk at once: each record is either
// whole and reported so, or holds exactly as many bytes as its result says
// and is closed; none is damaged by another's failure.
TEST_F(DiskFullTest, ConcurrentWritersOnAFullDiskDamageOnlyTheirOwnRecords) {
    KORVANE_EXPECT_CHILD(run_on_tmpfs(root.log_root(), "size=128k", [&]() -> std::string {
        constexpr uint32_t WRITERS = 4, RECORDS = 30;
        std::mutex lock;
        std::map<std::pair<uint32_t, uint32_t>, int> results;
        auto writer = [&](uint32_t w, uint32_t first, uint32_t count) {
            for (uint32_t s = first; s < first + count; ++s) {
                std::string text = make_tagged_record(w, s, RECORD_LENGTH + w * 100);
                int r = write_data("power", "power_battery", text.c_str(), s % 4 == 0);
                std::lock_guard<std::mutex> hold(lock);
                results[{w, s}] = r;
            }
        };
        auto run_all = [&](uint32_t first) {
            std::vector<std::thread> threads;
            for (uint32_t w = 0; w < WRITERS; ++w) threads.emplace_back(writer, w, first, RECORDS);
            for (std::thread& t : threads) t.join();
        };
        {
            LogCapture quiet;
            run_all(0);
            std::string error = grow();
            if (!error.empty()) return error;
            run_all(RECORDS);
        }

        problems p;
        std::map<std::pair<uint32_t, uint32_t>, std::string> stored;
        size_t cut_found = 0;
        for (const record_file_scan& scan : scans()) {
            for (const std::string& problem : scan.problems) p.add("file: " + problem);
            for (const stored_record& rec : scan.records) {
                // A whole record names itself; a cut one is matched by its
                // beginning against the texts that were cut.
                record_id id;
                if (read_tagged_record(rec.text, &id)) {
                    p.check(stored.emplace(std::make_pair(id.writer, id.sequence), rec.text).second,
                            "stored twice: " + rec.text.substr(0, 40));
                    continue;
                }
                bool matched = false;
                for (const auto& [key, r] : results) {
                    std::string text = make_tagged_record(key.first, key.second,
                                                          RECORD_LENGTH + key.first * 100);
                    if (r >= 0 && r < static_cast<int>(text.size()) &&
                        static_cast<size_t>(r) == rec.text.size() &&
                        text.compare(0, rec.text.size(), rec.text) == 0) {
                        matched = true;
                        break;
                    }
                }
                if (matched) {
                    ++cut_found;
                } else {
                    p.add("damaged record: " + rec.text.substr(0, 60));
                }
            }
        }
        size_t cut = 0, whole_after = 0;
        for (const auto& [key, r] : results) {
            std::string text = make_tagged_record(key.first, key.second, RECORD_LENGTH + key.first * 100);
            bool found = stored.count(key) != 0;
            if (r == static_cast<int>(text.size())) {
                p.check(found, "reported whole, not found: " + text.substr(0, 30));
                if (key.second >= RECORDS) ++whole_after;
            } else {
                p.check(!found, "reported short (" + std::to_string(r) + "), stored whole");
                if (r > 0) ++cut;
            }
        }
        p.check(cut_found == cut, std::to_string(cut) + " records reported cut, " +
                                      std::to_string(cut_found) + " found cut");
        p.check(whole_after == WRITERS * RECORDS, "after space returned, only " +
                                                      std::to_string(whole_after) + " whole");
        return p.text();
    }));
}

}  // namespace
