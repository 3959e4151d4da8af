// Collectors as a fleet engineer runs them: fleet/collect over adb (a
// stand-in adb that behaves as the real one: the shell protocol keeps
// standard output and standard error apart and carries the exit status),
// two collectors of one device, a store copy pulled afresh for each run,
// and the systemd unit that runs fleet/collect-all over `adb devices`.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <string>

#include "support/fleet_database.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

// adb as far as the collectors use it, over "devices" that are
// directories: DEVICES/SERIAL/bin/plog is plog on the device, and the
// device's /data/local/tmp is DEVICES/SERIAL/data/local/tmp. "shell -T"
// runs its words joined by spaces in sh, as adb does on the device, its
// output, errors and exit status apart; "exec-out" (what the collector
// no longer uses) mixes standard error in and exits 0, as adb does.
const char STAND_IN_ADB[] = R"adb(#!/bin/bash
devices="$(dirname "$0")/devices"
serial=""
if [ "$1" = -s ]; then serial="$2"; shift 2; fi
if [ "$1" = devices ]; then
  echo "List of devices attached"
  for d in "$devices"/*; do printf '%s\tdevice\n' "$(basename "$d")"; done
  exit 0
fi
if [ -z "$serial" ]; then
  [ "$(ls "$devices" | wc -l)" = 1 ] || { echo "adb: more than one device/emulator" >&2; exit 1; }
  serial="$(ls "$devices")"
fi
device="$devices/$serial"
[ -d "$device" ] || { echo "adb: device '$serial' not found" >&2; exit 1; }
on_device() { local line="$*"; line="${line//\/data\/local\/tmp\//$device/data/local/tmp/}"
              PATH="$device/bin:$PATH" sh -c "$line"; }
case "$1" in
  get-serialno) echo "$serial" ;;
  push) cp "$2" "$device$3" && echo "$2: 1 file pushed." ;;
  pull) cp "$device$2" "$3" && echo "$2: 1 file pulled." ;;
  shell) shift; [ "$1" = -T ] && shift; on_device "$@" ;;
  exec-out) shift; on_device "$@" 2>&1; exit 0 ;;
  *) echo "adb: unknown command $1" >&2; exit 1 ;;
esac
)adb";

class FleetCollectorsTest : public FleetDatabaseTest {
  protected:
    void SetUp() override {
        FleetDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        make_dirs(root.path("/adb/devices"));
        write_text(root.path("/adb/adb"), STAND_IN_ADB);
        ASSERT_EQ(chmod(root.path("/adb/adb").c_str(), 0755), 0);
        path = "PATH=" + root.path("/adb") + ":$PATH ";
    }

    std::string store_of(const std::string& serial) { return root.path("/stores/" + serial); }
    std::string plog_of(const std::string& serial) {
        return "env TZ=UTC KORVANE_TEST_ROOT=" + store_of(serial) + " " PLOG_RUNNER " " PLOG_TESTING;
    }

    // A device on the stand-in adb, its plog saying a note on standard
    // error every run (as plog does for a link it skips), then `after`.
    void add_device(const std::string& serial, const std::string& after = "") {
        std::string device = root.path("/adb/devices/" + serial);
        make_dirs(device + "/bin");
        make_dirs(device + "/data/local/tmp");
        make_dirs(store_of(serial) + "/data");
        make_dirs(store_of(serial) + "/system");
        write_text(store_of(serial) + "/system/build.prop", "ro.pemu.product.version=A-1\n");
        write_text(device + "/bin/plog", "#!/bin/sh\necho 'plog: power/link.txt: a link, skipped' >&2\n" +
                                             plog_of(serial) + " \"$@\" || exit\n" + after);
        ASSERT_EQ(chmod((device + "/bin/plog").c_str(), 0755), 0);
    }

    // n records more on the device; returns how many it holds.
    int write(const std::string& serial, int n) {
        int& written = counts[serial];
        std::string lines;
        for (int i = 0; i < n; ++i) lines += serial + " record " + std::to_string(written++) + "\n";
        write_text(root.path("/lines"), lines);
        EXPECT_EQ(run("(" + plog_of(serial) + " write --header power power_log - <" + root.path("/lines") + ")").status, 0);
        return written;
    }

    Shell collect(const std::string& arguments) {
        return run(env + path + "PLOG='" PLOG_PROGRAM "' " FLEET_DIR "/collect " + arguments);
    }

    TestRoot root;
    std::string path;
    std::map<std::string, int> counts;
};

// plog's note on standard error stays out of the records, and a plog that
// fails on the device fails the run (before, adb exec-out put the note
// into the status JSON and dropped the exit status).
TEST_F(FleetCollectorsTest, AdbKeepsOutputErrorsAndStatusApart) {
    add_device("SER-1");
    add_device("SER-2", "exit 3\n");
    write("SER-1", 30);
    write("SER-2", 30);
    ASSERT_EQ(collect("--adb SER-1 --state " + root.path("/state/1")).status, 0);
    int written = write("SER-1", 20);
    ASSERT_EQ(collect("--adb SER-1 --state " + root.path("/state/1")).status, 0);
    EXPECT_EQ(count("SELECT count() FROM records_raw WHERE device = 'SER-1'"), written);
    EXPECT_EQ(count("SELECT uniqExact(text) FROM records WHERE device = 'SER-1'"), written);
    EXPECT_GE(count("SELECT count() FROM store_status WHERE device = 'SER-1' AND bytes > 0"), 1);

    EXPECT_NE(collect("--adb SER-2 --state " + root.path("/state/2")).status, 0);
    EXPECT_EQ(count("SELECT count() FROM records_raw WHERE device = 'SER-2'"), 0);
}

// Two collectors of one device (two hosts, or a fresh state directory),
// each into its own database: neither takes the other's cursors.
TEST_F(FleetCollectorsTest, TwoCollectorsOfOneDeviceKeepTheirOwnCursors) {
    std::string other = "env FLEET_DATABASE=" + database + "_other ";
    ASSERT_EQ(run(other + FLEET_DIR "/clickhouse/engine schema").status, 0);
    add_device("SER-3");
    int written = 0;
    for (int round = 0; round < 2; ++round) {
        written = write("SER-3", 25);
        ASSERT_EQ(collect("--adb SER-3 --state " + root.path("/state/a")).status, 0);
        ASSERT_EQ(run(other + path + FLEET_DIR "/collect --adb SER-3 --state " + root.path("/state/b")).status, 0);
    }
    EXPECT_EQ(count("SELECT count() FROM records_raw"), written);
    Shell in_other = run(other + FLEET_DIR "/clickhouse/engine sql 'SELECT count() FROM records_raw'");
    run(other + FLEET_DIR "/clickhouse/engine sql 'DROP DATABASE " + database + "_other'");
    EXPECT_EQ(in_other.out, std::to_string(written) + "\n");
}

// A store copied off the device afresh for each run (new inodes every
// time) is read after the cursors all the same: only what is new goes in.
TEST_F(FleetCollectorsTest, AStoreCopiedAfreshEachRunGivesOnlyWhatIsNew) {
    add_device("SER-4");
    // plog knows a copy made again by a hash of each file up to the
    // record in a copy's cursors (p=); a plog whose cursors know a file by
    // its inode alone reads every copy whole, which this test is not about.
    write("SER-4", 1);
    std::string probe_cursors = root.path("/probe.cursors");
    Shell probe = run(std::string("'" PLOG_PROGRAM "' show --no-pager --json --root ") + store_of("SER-4") +
                      "/data/plog --timezone UTC --cursor-file " + probe_cursors + " >/dev/null && cat " +
                      probe_cursors);
    if (probe.out.find(";p=") == std::string::npos) {
        GTEST_SKIP() << "plog's cursors of a store copy carry no p= (the hash that knows a copy "
                        "made again): this plog cannot collect a re-pulled copy incrementally";
    }
    int written = 0;
    for (int round = 0; round < 3; ++round) {
        written = write("SER-4", 40);
        remove_tree(root.path("/copy"));
        ASSERT_EQ(run("cp -r " + store_of("SER-4") + "/data/plog " + root.path("/copy")).status, 0);
        ASSERT_EQ(collect("--device SER-4 --root " + root.path("/copy") + " --timezone UTC --state " +
                          root.path("/state/4")).status, 0);
    }
    EXPECT_EQ(count("SELECT count() FROM records_raw"), written) << "a copy was inserted whole again";
    EXPECT_EQ(count("SELECT count() FROM records"), written);
    // A copy without its zone would have no instant: refused.
    EXPECT_EQ(collect("--device SER-4 --root " + root.path("/copy") + " --state " + root.path("/state/4")).status, 2);
}

// The unit as systemd would run it: `systemd-analyze verify` over the
// service and timer (with ExecStart pointing into this tree), then the
// service's ExecStart under the environment the unit gives (PID 1 need not
// be systemd where the tests run), with a configuration file of mode 0600
// and one that others may read, which it refuses.
TEST_F(FleetCollectorsTest, TheSystemdUnitCollectsEveryDeviceAdbLists) {
    for (const char* serial : {"SER-5", "SER-6"}) {
        add_device(serial);
        write(serial, 30);
    }
    std::string units = root.path("/units");
    make_dirs(units);
    std::string service = read_text(FLEET_DIR "/systemd/fleet-collect.service");
    std::string installed = "/opt/korvane-fleet/collect-all";
    size_t at = service.find(installed);
    ASSERT_NE(at, std::string::npos);
    service.replace(at, installed.size(), FLEET_DIR "/collect-all");
    write_text(units + "/fleet-collect.service", service);
    write_text(units + "/fleet-collect.timer", read_text(FLEET_DIR "/systemd/fleet-collect.timer"));
    Shell verify = run("command -v systemd-analyze >/dev/null || exit 77; systemd-analyze verify " + units +
                       "/fleet-collect.service " + units + "/fleet-collect.timer 2>&1");
    if (verify.status != 77) {
        EXPECT_EQ(verify.status, 0) << verify.out;
    }

    // ExecStart's words, the configuration's path among them.
    size_t exec = service.find("\nExecStart=");
    ASSERT_NE(exec, std::string::npos);
    std::string command = service.substr(exec + 11, service.find('\n', exec + 1) - exec - 11);
    std::string config_path = "/etc/fleet/collect.conf";
    at = command.find(config_path);
    ASSERT_NE(at, std::string::npos);
    std::string config = root.path("/collect.conf");
    command.replace(at, config_path.size(), config);
    size_t env_line = service.find("\nEnvironment=PATH=");
    ASSERT_NE(env_line, std::string::npos);
    std::string unit_path = service.substr(env_line + 18, service.find('\n', env_line + 1) - env_line - 18);

    const char* port = getenv("CLICKHOUSE_PORT");
    write_text(config, "# the test's server\nhost = 127.0.0.1\nport = " + std::string(port) +
                           "\nuser = default\npassword =\ndatabase = " + database + "\nstate = " +
                           root.path("/service-state") + "\n");
    // adb where the installer put it: on the unit's PATH, here first.
    std::string unit_env = "env -i HOME=" + root.path("") + " PATH=" + root.path("/adb") + ":" + unit_path + " ";
    ASSERT_EQ(chmod(config.c_str(), 0644), 0);
    EXPECT_EQ(run(unit_env + command).status, 2) << "a configuration others can read was used";
    EXPECT_EQ(count("SELECT count() FROM records_raw"), 0);
    ASSERT_EQ(chmod(config.c_str(), 0600), 0);
    ASSERT_EQ(run(unit_env + command).status, 0);
    EXPECT_EQ(count("SELECT count() FROM records"), 60);
    EXPECT_EQ(value("SELECT arraySort(groupUniqArray(device)) FROM records"),
              "['SER-5','SER-6']");
    EXPECT_EQ(mode_of(root.path("/service-state/client.xml")) & 0777, 0600u);
}

}  // namespace
