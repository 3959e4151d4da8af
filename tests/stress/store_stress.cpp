// Load test of the store: P processes x T threads x N records into a few
// modules, through write_data and write_file, then an account of every
// record.
//
//   store_stress [--processes P] [--threads T] [--records N] [--modules M]
//                [--fs tmpfs,here] [--scenarios roomy,small,trim] [--dir DIR]
//                [--timeout SECONDS] [--starve B]
//
// Each record is self-describing (writer, sequence, length, checksum; see
// tests/support/tagged_record.h). The scenarios run on each file system:
//
//   roomy  limits far above the load: nothing may be deleted, so every
//          record reported written is in the store exactly once, whole,
//          in the module and file it was meant for, followed by CR LF;
//   small  1 MiB file and module limits and a 3 MiB root limit: files roll
//          over, the module trim and the root purge run all the time.
//          Every record reported written is found exactly once in the
//          store or in a file a quota pass deleted (see
//          deletion_capture.h). While the writers run, no record file
//          outgrows max_file_size by more than the writers in flight add
//          (one record each, with header block and CR LF; a file still
//          written in the second its name carries is exempt, see
//          within_file_bound), and the root total never stands above
//          max_root_size plus that allowance while some module directory
//          has been unchanged for a whole second. (A module changed in the
//          current second is never purged, so under a load that touches
//          every module each second the module trims alone bound the
//          root.) The store starts over its root limit, with old module
//          directories planted before the run: they are purged.
//   trim   1 MiB file and module limits and a root limit far above the
//          load: the module trims delete files all the time, and no
//          module directory goes away, so no record may be refused (a
//          file another writer's trim deleted under a record is replaced
//          by a new one), and every record reported written is found
//          exactly once, as in small.
//
// --starve B puts every writer on one core with B busy loops (the writers
// of a starved core, preempted inside their records for a long time):
// still no record may be torn, stored twice or missing, and none refused
// where the scenario refuses none. A writer preempted while it holds a
// file's append lock is alive, and its record is never closed as cut.
//
// "tmpfs" runs in a private mount namespace on a tmpfs (root only; skipped
// with the reason otherwise), "here" on the file system of --dir (default:
// the working directory). Exit status 0 when every check held.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "deletion_capture.h"
#include "korvane_utils.h"
#include "paths.h"
#include "store_monitor.h"
#include "support/child_run.h"
#include "support/tagged_record.h"
#include "testing/root_prefix.h"

using korvane_test::child_outcome;
using korvane_test::make_tagged_record;
using korvane_test::read_tagged_record;
using korvane_test::record_id;

namespace korvane_stress {
namespace {

struct options {
    int processes = 8;
    int threads = 4;
    int records = 2000;
    int modules = 4;
    std::vector<std::string> file_systems = {"tmpfs", "here"};
    std::vector<std::string> scenarios = {"roomy", "small"};
    std::string dir = ".";
    unsigned timeout = 600;
    int starve = 0;  // busy loops on the writers' one core
};

struct scenario {
    std::string name;
    int file_size_mb;  // "file_size": the file and module limits
    int dir_size_mb;   // "dir_size": the root limit
    bool deletes;      // whether the quota passes are expected to delete
    bool purges;       // whether the root purge is (module directories removed)
};

const scenario SCENARIOS[] = {
    {"roomy", 256, 65536, false, false},
    {"small", 1, 3, true, true},
    {"trim", 1, 65536, true, false},
};

// Old module directories planted before the run, oldest first.
constexpr int COLD_MODULES = 3;
constexpr int COLD_FILES = 4;
constexpr size_t COLD_FILE_SIZE = 300 * 1024;

constexpr size_t LARGEST_RECORD = 9000;
// CR LF "YYYY-MM-DD HH:MM:SS" CR LF "unknown" CR LF, and the closing CR LF.
constexpr size_t RECORD_OVERHEAD = 2 + 19 + 2 + 7 + 2 + 2;

// Mostly short records, now and then one spanning a few pages.
size_t record_length(uint32_t writer, uint32_t sequence) {
    if (sequence % 97 == 13) return 2000 + (writer * 31 + sequence * 17) % (LARGEST_RECORD - 2000);
    return 40 + (writer * 13 + sequence * 7) % 260;
}

bool with_header(uint32_t sequence) { return sequence % 5 == 0; }

std::string module_name(int m) { return "m" + std::to_string(m); }

int module_of(uint32_t writer, uint32_t sequence, int modules) {
    return static_cast<int>((writer * 7 + sequence) % static_cast<uint32_t>(modules));
}

// Three kinds of call share each module: write_data into <module>_main,
// write_file into <module>_aux, and write_file without a file-name prefix
// (files named by the stamp alone).
enum call_kind { DATA_MAIN, FILE_AUX, FILE_NO_PREFIX };
call_kind kind_of(uint32_t writer, uint32_t sequence) {
    return static_cast<call_kind>((writer + sequence) % 3);
}

std::string file_prefix(int module, call_kind kind) {
    if (kind == DATA_MAIN) return module_name(module) + "_main";
    if (kind == FILE_AUX) return module_name(module) + "_aux";
    return "";
}

// Whether a record's file is one its call may have written: the prefix's
// files (dated names, as the writer starts them), or stamp-only names.
bool is_file_of(const std::string& file, call_kind kind, int module) {
    std::string prefix = file_prefix(module, kind);
    if (prefix.empty()) return file.size() == 21 && name_stamp(file) != -1;
    return file.size() == prefix.size() + 22 && file.compare(0, prefix.size(), prefix) == 0 &&
           file[prefix.size()] == '_' && name_stamp(file) != -1;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string mib(uint64_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%.2f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

bool write_whole(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok;
}

void make_dirs(const std::string& path) {
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        mkdir(path.substr(0, pos).c_str(), 0777);
    }
}

void set_mtime(const std::string& path, time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void remove_tree(const std::string& path) {
    std::string command = "rm -rf '" + path + "'";
    int ignored = system(command.c_str());
    (void)ignored;
}

void plant_cold_modules(const std::string& log_root) {
    time_t base = time(nullptr) - 3600;
    for (int c = 0; c < COLD_MODULES; ++c) {
        std::string dir = log_root + "/cold" + std::to_string(c);
        make_dirs(dir);
        for (int f = 0; f < COLD_FILES; ++f) {
            std::string file = dir + "/cold_old_2000-01-01_00000" + std::to_string(f) + ".txt";
            write_whole(file, std::string(COLD_FILE_SIZE, 'c'));
            set_mtime(file, base + c * 60);
        }
        set_mtime(dir, base + c * 60);
    }
}

// The first core this process may run on, or -1.
int first_allowed_core() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &allowed)) return c;
    }
    return -1;
}

void run_on_core(int core) {
    if (core < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    sched_setaffinity(0, sizeof one, &one);
}

// Busy loops on `core` until `stop` says otherwise: the load of a starved
// core, against which the writers there are preempted for long.
class core_starver {
  public:
    core_starver(int core, int loops) {
        const pid_t parent = getpid();
        for (int i = 0; i < loops; ++i) {
            pid_t child = fork();
            if (child == 0) {
                // Gone with the program, whatever ends it.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent) _exit(0);
                // Holds none of the run's pipes: the monitor learns that the
                // writers are done when the last write end closes.
                for (int fd = 3; fd < 1024; ++fd) close(fd);
                run_on_core(core);
                for (volatile uint64_t spin = 0;; spin = spin + 1) {
                }
            }
            if (child > 0) children_.push_back(child);
        }
    }
    ~core_starver() {
        for (pid_t child : children_) kill(child, SIGKILL);
        for (pid_t child : children_) waitpid(child, nullptr, 0);
    }
    core_starver(const core_starver&) = delete;
    core_starver& operator=(const core_starver&) = delete;

  private:
    std::vector<pid_t> children_;
};

// One writer thread: its records in order; every result goes to `results`.
void run_writer(uint32_t writer, const options& opt, int32_t* results) {
    for (uint32_t s = 0; s < static_cast<uint32_t>(opt.records); ++s) {
        std::string text = make_tagged_record(writer, s, record_length(writer, s));
        int module = module_of(writer, s, opt.modules);
        std::string mod = module_name(module);
        call_kind kind = kind_of(writer, s);
        std::string prefix = file_prefix(module, kind);
        int h = with_header(s) ? 1 : 0;
        int r = kind == DATA_MAIN
                    ? write_data(mod.c_str(), prefix.c_str(), text.c_str(), h)
                    : write_file(mod.c_str(), kind == FILE_AUX ? prefix.c_str() : nullptr,
                                 text.c_str(), 1, h);
        results[static_cast<size_t>(writer) * static_cast<size_t>(opt.records) + s] = r;
    }
}

struct account {
    uint64_t attempted = 0, written = 0, refused = 0, found = 0, found_deleted = 0;
    uint64_t torn = 0, misplaced = 0, duplicated = 0, missing = 0, stored_refused = 0;
    uint64_t partial = 0;
};

// Counts the library's messages (and the capture's failures) in the
// writers' standard error; returns the first few.
std::string count_log_lines(const std::string& log_path, uint64_t* lines, uint64_t* capture_failures) {
    FILE* f = fopen(log_path.c_str(), "re");
    *lines = 0;
    *capture_failures = 0;
    std::string first;
    if (!f) return first;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        if (strstr(line, "deletion capture failed")) ++*capture_failures;
        if (!strstr(line, " D Collection: ")) continue;
        if (++*lines <= 3) first += std::string("    ") + line;
    }
    fclose(f);
    return first;
}

// Runs one scenario under `prefix`; prints its figures; returns the
// problems found.
std::string run_scenario(const std::string& fs, const std::string& prefix, const scenario& sc,
                         const options& opt) {
    korvane_test::problems problems;
    const std::string label =
        fs + "/" + sc.name + (opt.starve ? "/starved by " + std::to_string(opt.starve) : "");
    if (!korvane::set_root_prefix_for_testing(prefix.c_str())) return label + ": prefix too long";
    const std::string log_root = prefix + korvane::LOG_ROOT;
    const std::string settings = prefix + korvane::APP_SETTINGS_PATH;
    make_dirs(log_root);
    make_dirs(settings.substr(0, settings.rfind('/')));
    write_whole(settings, "<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n<map>\n"
                          "    <string name=\"file_size\">" + std::to_string(sc.file_size_mb) +
                              "</string>\n"
                              "    <string name=\"dir_size\">" + std::to_string(sc.dir_size_mb) +
                              "</string>\n</map>\n");
    plant_cold_modules(log_root);

    // The monitor keeps every core: it must keep up with the writers.
    const int starved_core = opt.starve > 0 ? first_allowed_core() : -1;
    core_starver starver(starved_core, opt.starve);

    const uint32_t writers = static_cast<uint32_t>(opt.processes * opt.threads);
    const size_t total = static_cast<size_t>(writers) * static_cast<size_t>(opt.records);
    void* shared = mmap(nullptr, total * sizeof(int32_t), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return label + ": mmap failed";
    int32_t* results = static_cast<int32_t*>(shared);
    for (size_t i = 0; i < total; ++i) results[i] = INT32_MIN;

    // Writers wait for the monitor; the monitor learns that all writers
    // are done when the last copy of the done pipe's write end closes.
    int start[2], done[2], capture[2];
    if (pipe2(start, O_CLOEXEC) != 0 || pipe2(done, O_CLOEXEC) != 0 ||
        socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, capture) != 0) {
        return label + ": pipe failed";
    }
    // Deleted files pass through here on their way to the monitor: on the
    // store's file system, outside the log root.
    make_dirs(prefix + "/data/taken");
    int holding_fd = open((prefix + "/data/taken").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string log_path = prefix + "/writers.log";
    int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    fflush(nullptr);
    std::vector<pid_t> children;
    for (int p = 0; p < opt.processes; ++p) {
        pid_t child = fork();
        if (child == 0) {
            run_on_core(starved_core);
            dup2(log_fd, 2);
            close(start[1]);
            close(done[0]);
            close(capture[0]);
            capture_deletions_to(capture[1], holding_fd);
            char go;
            while (read(start[0], &go, 1) < 0 && errno == EINTR) {
            }
            std::vector<std::thread> threads;
            for (int t = 0; t < opt.threads; ++t) {
                uint32_t writer = static_cast<uint32_t>(p * opt.threads + t);
                threads.emplace_back([writer, &opt, results] { run_writer(writer, opt, results); });
            }
            for (std::thread& t : threads) t.join();
            _exit(0);
        }
        if (child < 0) return label + ": fork failed";
        children.push_back(child);
    }
    close(log_fd);
    close(holding_fd);
    close(start[0]);
    close(done[1]);
    close(capture[1]);

    store_bounds bounds = {static_cast<uint64_t>(sc.dir_size_mb) << 20,
                           static_cast<uint64_t>(sc.file_size_mb) << 20,
                           writers * (LARGEST_RECORD + RECORD_OVERHEAD)};
    store_monitor monitor(log_root, bounds);
    std::string why;
    if (!monitor.start(capture[0], &why)) return label + ": " + why;

    auto began = std::chrono::steady_clock::now();
    close(start[1]);  // go
    for (bool writers_done = false; !writers_done;) {
        writers_done = monitor.wait_and_handle(5, done[0]);
        // Quota passes need the writers: judged while they run.
        monitor.sample(!writers_done);
    }
    double seconds = seconds_since(began);
    close(done[0]);
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        problems.check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
                       label + ": a writer process died (status " + std::to_string(status) + ")");
    }
    monitor.finish();
    close(capture[0]);

    // Every record found, in every file the run made (deleted ones too).
    std::vector<uint16_t> seen(total, 0);
    account a;
    std::vector<std::string> examples;
    auto example = [&](const std::string& what) {
        if (examples.size() < 5) examples.push_back(what);
    };
    for (const held_file& f : monitor.files()) {
        if (f.module.compare(0, 4, "cold") == 0) continue;
        struct stat st;
        std::string path = log_root + "/" + f.module + "/" + f.name;
        bool deleted = fstat(f.fd, &st) != 0 || st.st_nlink == 0;
        korvane_test::record_file_scan scan = korvane_test::scan_record_file(korvane_test::read_fd(f.fd));
        for (const std::string& p : scan.problems) {
            ++a.torn;
            example(f.module + "/" + f.name + " " + p);
        }
        if (!within_file_bound(f.name, static_cast<uint64_t>(st.st_size), st.st_mtime, bounds)) {
            problems.add(label + ": " + f.module + "/" + f.name + " grew to " +
                         std::to_string(st.st_size) + " bytes");
        }
        for (const korvane_test::stored_record& r : scan.records) {
            record_id id;
            if (!read_tagged_record(r.text, &id) || id.writer >= writers ||
                id.sequence >= static_cast<uint32_t>(opt.records) ||
                r.text != make_tagged_record(id.writer, id.sequence,
                                             record_length(id.writer, id.sequence))) {
                ++a.torn;
                example(f.module + "/" + f.name + ": not a whole record: " + r.text.substr(0, 60));
                continue;
            }
            int module = module_of(id.writer, id.sequence, opt.modules);
            if (f.module != module_name(module) ||
                !is_file_of(f.name, kind_of(id.writer, id.sequence), module) ||
                r.with_header != with_header(id.sequence)) {
                ++a.misplaced;
                example("record " + std::to_string(id.writer) + "/" + std::to_string(id.sequence) +
                        " in " + f.module + "/" + f.name + (r.with_header ? " with" : " without") +
                        " header");
            }
            size_t index = static_cast<size_t>(id.writer) * static_cast<size_t>(opt.records) + id.sequence;
            ++seen[index];
            if (deleted) ++a.found_deleted;
            ++a.found;
        }
    }

    for (size_t i = 0; i < total; ++i) {
        uint32_t w = static_cast<uint32_t>(i / static_cast<size_t>(opt.records));
        uint32_t s = static_cast<uint32_t>(i % static_cast<size_t>(opt.records));
        int32_t r = results[i];
        ++a.attempted;
        if (r == static_cast<int32_t>(record_length(w, s))) {
            ++a.written;
            if (seen[i] == 0) {
                ++a.missing;
                example("record " + std::to_string(w) + "/" + std::to_string(s) + " reported written, not found");
            }
            if (seen[i] > 1) ++a.duplicated;
        } else if (r == -1) {
            ++a.refused;
            if (seen[i] != 0) ++a.stored_refused;
        } else {
            ++a.partial;
            example("record " + std::to_string(w) + "/" + std::to_string(s) + " result " + std::to_string(r));
        }
    }
    munmap(shared, total * sizeof(int32_t));

    uint64_t log_lines = 0, capture_failures = 0;
    std::string first_lines = count_log_lines(log_path, &log_lines, &capture_failures);

    std::vector<std::string> cold_removed;
    for (const std::string& m : monitor.removed_modules()) {
        if (m.compare(0, 4, "cold") == 0) cold_removed.push_back(m);
    }

    printf("%s: %d processes x %d threads x %d records: %llu written, %llu refused, "
           "%llu found (%llu in files a quota pass deleted), %.0f records/s\n",
           label.c_str(), opt.processes, opt.threads, opt.records,
           static_cast<unsigned long long>(a.written), static_cast<unsigned long long>(a.refused),
           static_cast<unsigned long long>(a.found), static_cast<unsigned long long>(a.found_deleted),
           static_cast<double>(a.attempted) / seconds);
    printf("%s: %zu files, %zu samples, largest root total %s (limit %s + %s in flight), "
           "largest file %s, %llu log messages, cold modules purged: %zu of %d\n",
           label.c_str(), monitor.files().size(), monitor.samples(),
           mib(monitor.largest_root_total()).c_str(), mib(bounds.max_root_size).c_str(),
           mib(bounds.in_flight_bytes).c_str(), mib(monitor.largest_file()).c_str(),
           static_cast<unsigned long long>(log_lines), cold_removed.size(), COLD_MODULES);
    if (!first_lines.empty() && a.refused) printf("%s: first messages:\n%s", label.c_str(), first_lines.c_str());
    fflush(stdout);

    problems.check(a.torn == 0, label + ": " + std::to_string(a.torn) + " torn or foreign records");
    problems.check(a.misplaced == 0, label + ": " + std::to_string(a.misplaced) + " records in the wrong file");
    problems.check(a.duplicated == 0, label + ": " + std::to_string(a.duplicated) + " records stored twice");
    problems.check(a.stored_refused == 0,
                   label + ": " + std::to_string(a.stored_refused) + " records stored although refused");
    problems.check(a.partial == 0, label + ": " + std::to_string(a.partial) + " records partly written");
    if (a.missing) {
        problems.add(label + ": " + std::to_string(a.missing) + " records reported written are missing");
    }
    // Every refusal is logged (a refusal may log more than one line).
    problems.check(log_lines >= a.refused, label + ": " + std::to_string(a.refused) +
                                               " refusals but only " + std::to_string(log_lines) +
                                               " log messages");
    problems.check(monitor.queue_overflows() == 0, label + ": inotify queue overflowed");
    problems.check(capture_failures == 0 && monitor.capture_losses() == 0,
                   label + ": deleted files not captured: " + std::to_string(capture_failures));
    // Without a purge no module directory goes away: a record is refused
    // for nothing the writers do to each other (a file another writer's
    // trim deleted is replaced by a new one).
    if (!sc.purges) {
        problems.check(a.refused == 0, label + ": records refused");
        problems.check(cold_removed.empty(), label + ": a module below the root limit was purged");
    }
    if (!sc.deletes) {
        problems.check(a.found_deleted == 0, label + ": records deleted under roomy limits");
    } else {
        for (const std::string& v : monitor.violations()) problems.add(label + ": " + v);
        if (monitor.violation_count() > monitor.violations().size()) {
            problems.add(label + ": " + std::to_string(monitor.violation_count()) + " breaches in all");
        }
        // The planted modules are the oldest, and the store is over its
        // root limit from the first record on: the purge must take at
        // least the first. (Which go later depends on the load, and in
        // what order on the race between purgers: a module being emptied
        // by one is passed over by the next.)
        if (sc.purges) problems.check(!cold_removed.empty(), label + ": no old module was purged");
    }
    for (const std::string& e : examples) problems.add(label + ":   e.g. " + e);
    return problems.text();
}

// Sets *skipped when the file system could not be tried (no tmpfs without
// root).
std::string run_file_system(const std::string& fs, const options& opt, bool* skipped) {
    std::string base_dir = fs == "tmpfs" ? "/tmp" : opt.dir;
    std::string tmpl = base_dir + "/kvstress.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return fs + ": mkdtemp in " + base_dir + ": " + strerror(errno);
    std::string base = buf.data();

    auto body = [&]() -> std::string {
        // Every file of the run stays open in the monitor.
        struct rlimit lim;
        if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
            lim.rlim_cur = lim.rlim_max;
            setrlimit(RLIMIT_NOFILE, &lim);
        }
        std::string problems;
        for (const scenario& sc : SCENARIOS) {
            bool wanted = false;
            for (const std::string& s : opt.scenarios) wanted |= s == sc.name;
            if (!wanted) continue;
            std::string prefix = base + "/" + sc.name;
            problems += run_scenario(fs, prefix, sc, opt);
            remove_tree(prefix);
        }
        return problems;
    };
    child_outcome outcome = fs == "tmpfs"
                                ? korvane_test::run_on_tmpfs(base, "size=1g,mode=0755", body, opt.timeout)
                                : korvane_test::run_guarded(body, opt.timeout);
    remove_tree(base);
    if (outcome.kind == child_outcome::skipped) {
        printf("%s: skipped: %s\n", fs.c_str(), outcome.text.c_str());
        *skipped = true;
        return "";
    }
    return outcome.kind == child_outcome::passed ? "" : outcome.text;
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');) out.push_back(item);
    return out;
}

bool parse(int argc, char** argv, options* opt) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        std::string value = argv[++i];
        if (arg == "--processes") {
            opt->processes = atoi(value.c_str());
        } else if (arg == "--threads") {
            opt->threads = atoi(value.c_str());
        } else if (arg == "--records") {
            opt->records = atoi(value.c_str());
        } else if (arg == "--modules") {
            opt->modules = atoi(value.c_str());
        } else if (arg == "--fs") {
            opt->file_systems = split(value);
        } else if (arg == "--scenarios") {
            opt->scenarios = split(value);
        } else if (arg == "--dir") {
            opt->dir = value;
        } else if (arg == "--timeout") {
            opt->timeout = static_cast<unsigned>(atoi(value.c_str()));
        } else if (arg == "--starve") {
            opt->starve = atoi(value.c_str());
        } else {
            return false;
        }
    }
    return opt->processes > 0 && opt->threads > 0 && opt->records > 0 && opt->modules > 0 &&
           opt->starve >= 0;
}

}  // namespace
}  // namespace korvane_stress

int main(int argc, char** argv) {
    korvane_stress::options opt;
    if (!korvane_stress::parse(argc, argv, &opt)) {
        fprintf(stderr,
                "usage: %s [--processes P] [--threads T] [--records N] [--modules M]\n"
                "          [--fs tmpfs,here] [--scenarios roomy,small,trim] [--dir DIR] [--timeout S]\n"
                "          [--starve B]\n",
                argv[0]);
        return 2;
    }
    // Absolute, as the kernel names the files the monitor holds.
    char dir[PATH_MAX];
    if (!realpath(opt.dir.c_str(), dir)) {
        fprintf(stderr, "store_stress: %s: %s\n", opt.dir.c_str(), strerror(errno));
        return 2;
    }
    opt.dir = dir;
    std::string problems;
    size_t skipped_count = 0;
    for (const std::string& fs : opt.file_systems) {
        bool skipped = false;
        problems += korvane_stress::run_file_system(fs, opt, &skipped);
        if (skipped) ++skipped_count;
    }
    if (!problems.empty()) {
        fprintf(stderr, "store_stress: FAILED\n%s", problems.c_str());
        return 1;
    }
    // ctest's skip code (SKIP_RETURN_CODE): nothing was tried.
    if (skipped_count == opt.file_systems.size()) {
        printf("store_stress: skipped\n");
        return 77;
    }
    printf("store_stress: all checks held\n");
    return 0;
}
