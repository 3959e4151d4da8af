// Device stores into ClickHouse end to end: simulated devices written by the
// library in processes of their own, fleet/collect run in a loop while they
// write, fleet/load-bundles over a directory of bundles, faults between an
// insert and what follows it, and the example queries of docs/fleet.md.
//
// Needs a ClickHouse server: CLICKHOUSE_PORT names its port on 127.0.0.1
// (scripts/run-fleet-tests starts one); without it every test is skipped.
// Bundles are read by the production plog, as a workstation reads them.
// Each test has a database of its own, so tests may run at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "korvane_utils.h"
#include "support/fleet_database.h"
#include "support/plog_json.h"
#include "support/plog_runner.h"
#include "support/test_root.h"
#include "testing/clock_source.h"
#include "testing/root_prefix.h"

using namespace korvane_test;

namespace {

std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// A simulated device: its store under a root prefix of its own, its zone,
// its product version and limits, and the modules it writes.
struct Device {
    std::string id;
    std::string zone;
    std::string version;
    std::string module;
    std::string file;          // starts with module + "_"
    int records;
    size_t padding;            // bytes added to each text, to fill files
    time_t clock_back;         // the clock is set back by this much half-way
    std::string file_size_mb;  // settings, "" for the defaults
    std::string dir_size_mb;
};

// The text of record `i` of `device`: unique in the fleet; every fifth
// one reports the error the example query looks for.
std::string record_text(const Device& device, int i) {
    std::string text = device.id + " record " + std::to_string(i);
    if (i % 5 == 0) text += " thermal shutdown at 71 C";
    return text + std::string(device.padding, '.');
}

std::atomic<time_t> g_clock_offset{0};
int64_t device_clock() { return time(nullptr) - g_clock_offset.load(); }

class FleetTest : public FleetDatabaseTest {
  protected:
    std::string prefix_of(const Device& device) { return root.path("/devices/" + device.id); }
    std::string state_of(const Device& device) { return root.path("/state/" + device.id); }

    // plog on the device: its own store, read in its own zone.
    std::string plog_of(const Device& device) {
        return "env TZ=" + device.zone + " KORVANE_TEST_ROOT=" + prefix_of(device) + " " PLOG_RUNNER
               " " PLOG_TESTING;
    }

    void prepare(const Device& device) {
        std::string prefix = prefix_of(device);
        make_dirs(prefix + "/data");
        make_dirs(prefix + "/system");
        write_text(prefix + "/system/build.prop", "ro.pemu.product.version=" + device.version + "\n");
        if (!device.file_size_mb.empty()) {
            make_dirs(root.path("/devices"));
            std::string settings = prefix + root.app_settings().substr(root.prefix().size());
            make_dirs(settings.substr(0, settings.rfind('/')));
            write_text(settings, shared_prefs({{"file_size", device.file_size_mb},
                                               {"dir_size", device.dir_size_mb}}));
        }
    }

    // The device writing its records in a process of its own, as a client
    // of the library does, a few milliseconds apart. With a `gate` (a
    // pipe's reading end) it writes GATE_RECORDS records for each byte the
    // test sends, so that however slow the machine, the collector runs
    // several times while the device writes.
    static constexpr int GATE_RECORDS = 15;
    pid_t start_writing(const Device& device, int gate = -1) {
        prepare(device);
        pid_t pid = fork();
        if (pid != 0) return pid;
        setenv("TZ", device.zone.c_str(), 1);
        tzset();
        if (!korvane::set_root_prefix_for_testing(prefix_of(device).c_str())) _exit(3);
        korvane::set_clock_for_testing(device_clock);
        for (int i = 0; i < device.records; ++i) {
            char go;
            if (gate >= 0 && i % GATE_RECORDS == 0 && read(gate, &go, 1) != 1) _exit(5);
            if (i == device.records / 2) g_clock_offset = device.clock_back;
            std::string text = record_text(device, i);
            // Every third record without a header: its time is inferred.
            if (write_data(device.module.c_str(), device.file.c_str(), text.c_str(), i % 3 != 2) <= 0) {
                _exit(4);
            }
            usleep(15000);
        }
        _exit(0);
    }

    Shell collect(const Device& device, const std::string& extra_env = "") {
        return run(env + extra_env + " PLOG='" + plog_of(device) + "' " FLEET_DIR "/collect --device " +
                   device.id + " --state " + state_of(device));
    }

    // The texts of the records now whole on the device's disk, as plog
    // reads them: one its writer is still inside (shown cut) is not yet a
    // record a collector may take.
    std::set<std::string> texts_on_disk(const Device& device) {
        Shell r = run(plog_of(device) + " show --no-pager --json");
        EXPECT_EQ(r.status, 0);
        std::set<std::string> texts;
        for (const std::string& line : lines_of(r.out)) {
            nlohmann::json record = nlohmann::json::parse(line);
            if (!record.value("cut", false)) texts.insert(korvane_test::bytes_of(record, "text"));
        }
        return texts;
    }
    std::set<std::string> texts_in_database(const Device& device) {
        Shell r = sql("SELECT text FROM records WHERE device = '" + device.id + "'");
        EXPECT_EQ(r.status, 0);
        std::set<std::string> texts;
        for (const std::string& line : lines_of(r.out)) texts.insert(line);
        return texts;
    }
    std::set<std::string> texts_written(const Device& device) {
        std::set<std::string> texts;
        for (int i = 0; i < device.records; ++i) texts.insert(record_text(device, i));
        return texts;
    }

    // A stand-in for clickhouse-client that meets FAULT at the first insert
    // into records (MARK remembers it), and is the real client otherwise:
    //   kill: the insert goes through, then the loader is killed (all of
    //         its process group) before it can go on;
    //   half: half of the rows go in, in small blocks, then the insert fails.
    std::string faulty_client(const std::string& fault) {
        std::string path = root.path("/faulty-client");
        std::string mark = root.path("/fault-met");
        write_text(path,
                   "#!/bin/sh\n"
                   "case \"$*\" in *'INSERT INTO records'*) ;; *) exec clickhouse-client \"$@\" ;; esac\n"
                   "[ -e '" + mark + "' ] && exec clickhouse-client \"$@\"\n"
                   "touch '" + mark + "'\n"
                   "case '" + fault + "' in\n"
                   "  kill) clickhouse-client \"$@\"; kill -9 0 ;;\n"
                   "  half) cat >'" + mark + "'\n"
                   "        n=$(wc -l <'" + mark + "')\n"
                   "        { head -n $((n / 2)) '" + mark + "'; echo '{broken'; } |\n"
                   "          clickhouse-client --max_insert_block_size=4 \"$@\"\n"
                   "        exit 1 ;;\n"
                   "esac\n");
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        return "CLICKHOUSE_CLIENT=" + path;
    }

    TestRoot root;
};

// Three devices: zones apart, one whose clock is set back half-way (and
// whose small limits roll files over, trim and purge while it is read),
// one with module and file names that are not UTF-8.
const Device TOKYO{"tokyo-01", "Asia/Tokyo", "T-1.0", "power", "power_battery", 120, 0, 0, "", ""};
const Device DENVER{"denver-02", "America/Denver", "D-2.1", "thermal", "thermal_zone", 90, 40000,
                    3 * 86400, "1", "2"};
const Device BERLIN{"berlin-03", "Europe/Berlin", "B-3.2", "r\xff" "adio", "r\xff" "adio_m\xfe" "dem",
                    120, 0, 0, "", ""};

TEST_F(FleetTest, CollectsThreeDevicesWhileTheyWriteEachRecordOnce) {
    const Device* devices[] = {&TOKYO, &DENVER, &BERLIN};
    std::map<pid_t, int> writers;  // pid, its exit status once it ended (-1 before)
    std::map<pid_t, int> gates;    // pid, the writing end of its gate
    for (const Device* device : devices) {
        int gate[2];
        ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
        pid_t pid = start_writing(*device, gate[0]);
        close(gate[0]);
        writers[pid] = -1;
        gates[pid] = gate[1];
    }
    // A writer that ended has closed its gate: a byte sent then fails.
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    int rounds = 0;
    for (bool writing = true; writing; ++rounds) {
        writing = false;
        for (auto& [pid, status] : writers) {
            if (status == -1 && waitpid(pid, &status, WNOHANG) == 0) {
                status = -1;
                writing = true;
                (void)!write(gates[pid], "g", 1);
            }
        }
        for (const Device* device : devices) {
            // What a run finds on disk is in the database when it ends.
            std::set<std::string> before = texts_on_disk(*device);
            ASSERT_EQ(collect(*device).status, 0) << device->id;
            std::set<std::string> loaded = texts_in_database(*device);
            std::set<std::string> after = texts_on_disk(*device);
            for (const std::string& text : before) {
                // One the quota passes removed before the run came to it
                // (denver trims and purges as it writes) was not the run's.
                if (!after.count(text)) continue;
                ASSERT_EQ(loaded.count(text), 1u) << device->id << ": on disk, not loaded: " << text;
            }
        }
    }
    sigaction(SIGPIPE, &before, nullptr);
    for (const auto& [pid, gate] : gates) close(gate);
    for (const auto& [pid, status] : writers) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a device failed a write";
    }
    EXPECT_GT(rounds, 2) << "the devices were read while they wrote too few times";

    for (const Device* device : devices) {
        SCOPED_TRACE(device->id);
        std::string of_device = " FROM records WHERE device = '" + device->id + "'";
        std::set<std::string> on_disk = texts_on_disk(*device);
        std::set<std::string> loaded = texts_in_database(*device);
        std::set<std::string> written = texts_written(*device);
        // No record twice, none that was not written, every one on disk.
        EXPECT_EQ(count("SELECT count()" + of_device), static_cast<long>(loaded.size()));
        for (const std::string& text : loaded) EXPECT_EQ(written.count(text), 1u) << text;
        for (const std::string& text : on_disk) EXPECT_EQ(loaded.count(text), 1u) << text;
        if (device->file_size_mb.empty()) {
            // Nothing deleted: the database holds what the disk holds.
            EXPECT_EQ(on_disk.size(), written.size());
            EXPECT_EQ(loaded, on_disk);
        } else {
            EXPECT_LT(on_disk.size(), written.size()) << "the limits never deleted a record";
        }
        // Placed in absolute time, in the device's zone; versions from headers.
        EXPECT_EQ(count("SELECT countIf(time_zone != '" + device->zone + "' OR isNull(instant))" +
                        of_device), 0);
        EXPECT_EQ(value("SELECT groupUniqArray(version)" + of_device + " AND time_source = 'header'"),
                  "['" + device->version + "']");
        // The version in force: a header's own, or the one before it in its
        // file ('' for records before any header: denver's files roll over).
        EXPECT_EQ(value("SELECT arraySort(groupUniqArray(build))" + of_device),
                  device->file_size_mb.empty() ? "['" + device->version + "']"
                                               : "['','" + device->version + "']");
        EXPECT_EQ(value("SELECT groupUniqArray(module_base64)" + of_device),
                  device->id == BERLIN.id ? "['" + base64(device->module) + "']" : "['']");
    }
    // The clock set back: its records span the days it went back.
    EXPECT_GE(count("SELECT toUInt32(max(time)) - toUInt32(min(time)) FROM records "
                    "WHERE device = '" + DENVER.id + "'"),
              2 * 86400);
}

// A loader stopped or failed between an insert and what follows it, then
// run again: every record once in query results, none missing.
TEST_F(FleetTest, RepeatedInsertsCountOnce) {
    struct Case {
        const char* what;
        const char* tool;
        const char* fault;
        bool run_fails;  // the faulty run itself ends in failure
    } cases[] = {
        {"collector killed after its insert, before its cursors", "collect", "kill", true},
        // The collector retries the insert itself.
        {"collector's insert failed half-way and retried", "collect", "half", false},
        {"bundle loader killed after the records, before the bundle's row", "load-bundles", "kill",
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sql("TRUNCATE TABLE records_raw").status, 0);
        remove_tree(root.path("/fault-met"));
        Device device{"faulty-" + std::to_string(n++), "UTC", "F-1", "power", "power_log", 40, 0, 0, "", ""};
        pid_t writer = start_writing(device);
        waitpid(writer, nullptr, 0);
        std::set<std::string> written = texts_written(device);
        std::string bundles = root.path("/bundles-" + device.id);
        if (std::string(c.tool) == "collect") {
            Shell faulty = run("setsid -w " + env + faulty_client(c.fault) + " PLOG='" + plog_of(device) +
                             "' " FLEET_DIR "/collect --device " + device.id + " --state " +
                             state_of(device));
            EXPECT_EQ(faulty.status != 0, c.run_fails) << faulty.status;
            EXPECT_TRUE(exists(root.path("/fault-met"))) << "the fault was never met";
            ASSERT_EQ(collect(device).status, 0);
        } else {
            make_dirs(bundles);
            ASSERT_EQ(run(plog_of(device) + " export --device " + device.id + " -o " + bundles +
                          "/report.tar.gz").status,
                      0);
            std::string load = FLEET_DIR "/load-bundles " + bundles;
            Shell faulty = run("setsid -w " + env + faulty_client(c.fault) + " PLOG='" PLOG_PROGRAM "' " + load);
            EXPECT_EQ(faulty.status != 0, c.run_fails) << faulty.status;
            EXPECT_TRUE(exists(root.path("/fault-met"))) << "the fault was never met";
            ASSERT_EQ(run(env + "PLOG='" PLOG_PROGRAM "' " + load).status, 0);
        }
        // Rows went in twice (merges are stopped), and count once.
        long stored = count("SELECT count() FROM records_raw");
        EXPECT_GT(stored, static_cast<long>(written.size())) << "no row was inserted twice";
        EXPECT_EQ(count("SELECT count() FROM records"), static_cast<long>(written.size()));
        EXPECT_EQ(texts_in_database(device), written);
        // A run after that finds nothing new.
        if (std::string(c.tool) == "collect") {
            ASSERT_EQ(collect(device).status, 0);
            EXPECT_EQ(count("SELECT count() FROM records_raw"), stored);
        }
    }
}

// plog's exit status 1 with whole lines: part of the store could not be
// read, and what could is collected (one unreadable file must not stall a
// device). Output cut inside a line is no batch. Either way the next run
// brings the database level with the disk, each record once.
TEST_F(FleetTest, AStoreReadInPartIsCollectedAndACutReadIsNot) {
    struct Case {
        const char* what;
        const char* after_plog;  // shell lines run after the real plog
        bool run_passes;
    } cases[] = {
        {"a module could not be read", "echo 'plog: a module cannot be read' >&2\n", true},
        {"the output was cut inside a line", "[ \"$1\" = show ] && printf '{\"module\":\"po'\n", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device device{"partly-" + std::to_string(n++), "UTC", "P-1", "power", "power_log", 30, 0, 0, "", ""};
        waitpid(start_writing(device), nullptr, 0);
        std::string stand_in = root.path("/partly-plog");
        write_text(stand_in, "#!/bin/sh\n" + plog_of(device) + " \"$@\" || exit\n" + c.after_plog + "exit 1\n");
        ASSERT_EQ(chmod(stand_in.c_str(), 0755), 0);
        Shell partly = run(env + " PLOG='" + stand_in + "' " FLEET_DIR "/collect --device " + device.id +
                           " --state " + state_of(device));
        EXPECT_EQ(partly.status == 0, c.run_passes) << partly.status;
        EXPECT_EQ(texts_in_database(device).size(), c.run_passes ? texts_written(device).size() : 0u);
        ASSERT_EQ(collect(device).status, 0);
        EXPECT_EQ(texts_in_database(device), texts_written(device));
        EXPECT_EQ(count("SELECT count() FROM records WHERE device = '" + device.id + "'"),
                  device.records);
    }
}

TEST_F(FleetTest, BundlesLoadOnceHoweverOftenTheCommandRuns) {
    Device a{"bundled-a", "Asia/Kolkata", "A-7", "power", "power_log", 30, 0, 0, "", ""};
    Device b{"bundled-b", "Pacific/Auckland", "B-7", "audio", "audio_dsp", 20, 0, 0, "", ""};
    for (const Device* device : {&a, &b}) waitpid(start_writing(*device), nullptr, 0);
    std::string dir = root.path("/bundles");
    make_dirs(dir);
    // a's bundle names its device; b's names none, so b's records are
    // the bundle's own; a's bundle arrives twice under two names.
    ASSERT_EQ(run(plog_of(a) + " export --device " + a.id + " -o " + dir + "/a.tar.gz").status, 0);
    ASSERT_EQ(run(plog_of(b) + " export -o " + dir + "/b.tar.gz").status, 0);
    ASSERT_EQ(run("cp " + dir + "/a.tar.gz " + dir + "/a-again.tar.gz").status, 0);
    std::string load = env + "PLOG='" PLOG_PROGRAM "' " FLEET_DIR "/load-bundles " + dir;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(run(load).status, 0);

    EXPECT_EQ(count("SELECT count() FROM records_raw"), a.records + b.records) << "a bundle loaded twice";
    EXPECT_EQ(count("SELECT count() FROM records WHERE device = 'bundled-a'"), a.records);
    std::string b_device = value("SELECT device FROM bundles WHERE name = 'b.tar.gz'");
    EXPECT_EQ(b_device.rfind("bundle-", 0), 0u) << b_device;
    EXPECT_EQ(count("SELECT count() FROM records WHERE device = '" + b_device + "'"), b.records);
    EXPECT_EQ(value("SELECT groupUniqArray(time_zone) FROM records_raw WHERE device = 'bundled-a'"),
              "['Asia/Kolkata']");
    EXPECT_EQ(count("SELECT count() FROM bundles"), 2);
    EXPECT_EQ(count("SELECT count() FROM store_status"), 2);
}

// The five example queries of docs/fleet.md over a fleet of known content:
// their columns (names and types, as the page shows them) and answers.
TEST_F(FleetTest, ExampleQueriesGiveTheirDocumentedShape) {
    // "full" holds more than its root limit less a file's (1 MiB each);
    // "quiet" is far from its 25 MiB.
    Device full{"full-01", "UTC", "X-9", "camera", "camera_isp", 25, 30000, 0, "1", "1"};
    Device quiet{"quiet-02", "Asia/Tokyo", "Y-1", "power", "power_log", 25, 0, 0, "", ""};
    for (const Device* device : {&full, &quiet}) {
        waitpid(start_writing(*device), nullptr, 0);
        ASSERT_EQ(collect(*device).status, 0);
    }
    struct Case {
        const char* file;
        const char* header;  // names, a tab between, a new line, types
    } cases[] = {
        {"records-per-module-per-hour", "hour\tmodule\trecords\tdevices\nDateTime('UTC')\tString\tUInt64\tUInt64"},
        {"top-modules-by-bytes",
         "module\tbytes\trecords\tdevices\tversions\nString\tUInt64\tUInt64\tUInt64\tArray(String)"},
        {"error-across-devices",
         "device\tversion\trecords\tfirst\tlast\n"
         "String\tString\tUInt64\tDateTime('UTC')\tDateTime('UTC')"},
        {"devices-at-root-limit",
         "device\tmost_bytes\troot_limit\tpercent\treadings_at_limit\tlast_reading\n"
         "String\tUInt64\tUInt64\tFloat64\tUInt64\tDateTime('UTC')"},
        {"records-by-version", "version\trecords\tdevices\tmodules\nString\tUInt64\tUInt64\tUInt64"},
    };
    std::map<std::string, std::vector<std::string>> rows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Shell r = run(env + FLEET_DIR "/clickhouse/engine query " FLEET_DIR "/clickhouse/queries/" +
                    c.file + ".sql TabSeparatedWithNamesAndTypes");
        ASSERT_EQ(r.status, 0);
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_GE(lines.size(), 3u) << r.out;
        // TabSeparated escapes the quotes of DateTime('UTC').
        std::string types = lines[1];
        for (size_t at; (at = types.find("\\'")) != std::string::npos;) types.erase(at, 1);
        EXPECT_EQ(lines[0] + "\n" + types, c.header);
        rows[c.file].assign(lines.begin() + 2, lines.end());
    }
    long total = full.records + quiet.records;
    long hours = 0;
    for (const std::string& row : rows["records-per-module-per-hour"]) {
        hours += std::stol(row.substr(row.find('\t', row.find('\t') + 1) + 1));
    }
    EXPECT_EQ(hours, total);
    // camera's padded records take the most bytes.
    EXPECT_EQ(rows["top-modules-by-bytes"][0].substr(0, 7), "camera\t");
    // Every fifth record of each device reports the error.
    ASSERT_EQ(rows["error-across-devices"].size(), 2u);
    EXPECT_EQ(rows["error-across-devices"][0].rfind("full-01\tX-9\t5\t", 0), 0u);
    EXPECT_EQ(rows["error-across-devices"][1].rfind("quiet-02\tY-1\t5\t", 0), 0u);
    ASSERT_EQ(rows["devices-at-root-limit"].size(), 1u);
    EXPECT_EQ(rows["devices-at-root-limit"][0].substr(0, 8), "full-01\t");
    long versions = 0;
    for (const std::string& row : rows["records-by-version"]) {
        versions += std::stol(row.substr(row.find('\t') + 1));
    }
    EXPECT_EQ(versions, total);
}

// fleet/clickhouse/server refuses a port another server answers on (the
// test's own), and `stop` leaves alone a process whose pid a pid file
// names when it is not that directory's server.
TEST_F(FleetTest, ServerScriptRefusesATakenPortAndAStalePid) {
    std::string script = FLEET_DIR "/clickhouse/server";
    std::string dir = root.path("/server");
    EXPECT_NE(run(script + " start " + dir + " " + getenv("CLICKHOUSE_PORT") + " 2>&1").status, 0);
    EXPECT_FALSE(exists(dir + "/server.pid.started"));
    EXPECT_EQ(count("SELECT 1"), 1) << "the server on the port was touched";

    pid_t other = fork();
    if (other == 0) {
        execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(other, 0);
    make_dirs(dir);
    write_text(dir + "/server.pid.started", std::to_string(other) + "\n");
    EXPECT_EQ(run(script + " stop " + dir + " 2>&1").status, 0);
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "stop killed a process that was not its server";
    EXPECT_FALSE(exists(dir + "/server.pid.started"));
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

// The view's times and names: a device clock outside what DateTime holds
// (1969 and 2107) gives records that are not placed, with no time of
// 1970 or 2106 among the placed ones, and every time_utc is set; two
// module names that differ only in bytes that are not UTF-8 (shown alike,
// with U+FFFD) stay two rows in the queries.
TEST_F(FleetTest, TheViewPlacesOnlyTimesItCanHoldAndKeepsNamesApart) {
    time_t now = time(nullptr);
    struct Case {
        const char* id;
        const char* module;
        time_t clock_back;  // from half-way on
    } cases[] = {
        {"early-01", "r\xff" "adio", now + 3600},                       // 1969-12-31 23:00
        {"late-01", "r\xfe" "adio", now - (time_t{4323} * 1000000)},    // 2107
    };
    for (const Case& c : cases) {
        Device device{c.id, "UTC", "E-1", c.module, std::string(c.module) + "_log", 20, 0, c.clock_back, "", ""};
        waitpid(start_writing(device), nullptr, 0);
        ASSERT_EQ(collect(device).status, 0) << c.id;
        std::string of_device = " FROM records WHERE device = '" + std::string(c.id) + "'";
        EXPECT_EQ(count("SELECT count()" + of_device), 20);
        EXPECT_EQ(count("SELECT countIf(NOT placed)" + of_device), 10) << c.id;
        EXPECT_EQ(count("SELECT countIf(NOT placed AND (time_utc != toDateTime(0) OR isNotNull(instant)))" +
                        of_device), 0);
        EXPECT_EQ(count("SELECT countIf(placed AND abs(toInt64(toUInt32(time_utc)) - " + std::to_string(now) +
                        ") > 3600)" + of_device), 0) << "a placed record with a time far from now";
    }
    Shell hours = run(env + FLEET_DIR "/clickhouse/engine query " FLEET_DIR
                      "/clickhouse/queries/records-per-module-per-hour.sql TabSeparated");
    ASSERT_EQ(hours.status, 0);
    std::vector<std::string> rows = lines_of(hours.out);
    ASSERT_EQ(rows.size(), 2u) << hours.out;  // one hour, two modules, 10 placed records each
    std::set<std::string> modules;
    for (const std::string& row : rows) {
        size_t a = row.find('\t'), b = row.find('\t', a + 1);
        modules.insert(row.substr(a + 1, b - a - 1));
        EXPECT_EQ(row.substr(b + 1), "10\t1");
    }
    EXPECT_EQ(modules, (std::set<std::string>{"r\xef\xbf\xbd" "adio [" + base64("r\xff" "adio") + "]",
                                              "r\xef\xbf\xbd" "adio [" + base64("r\xfe" "adio") + "]"}));
}

}  // namespace
