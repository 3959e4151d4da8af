/*
 * Builds a throwaway store under a fresh temporary directory and removes it again. The constructor
 * writes the settings file first, then each module's dated record files, and last points the
 * library's process-wide root prefix at the result. The destructor deletes the whole tree unless
 * keep() was called.
 */
#include "store_fixture.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "paths.h"
#include "testing/root_prefix.h"

namespace korvane_bench {

// A namespace-scope const is local to its file by default; the extern declaration in the included
// header makes this one visible to the benchmarks.
const char RECORD_TEXT[] =
    "battery: level=87 voltage=3912 temp=301 status=discharging health=good plugged=0 "
    "current=-412 ma.";

namespace {

// Creates each level in turn: "/a/b/c" makes /a, /a/b and, when no slash is left, the whole path.
// Levels that already exist just make mkdir fail, which is ignored.
void make_dirs(const std::string& path) {
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        mkdir(path.substr(0, pos).c_str(), 0777);
    }
}

void write_file(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "we");
    if (!f) {
        perror(path.c_str());
        abort();
    }
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// A shared-preferences file of about `bytes` bytes whose limits are so
// high that no quota pass deletes anything.
std::string settings_document(size_t bytes) {
    std::string doc =
        "<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n<map>\n"
        "    <string name=\"file_size\">1024</string>\n"
        "    <string name=\"dir_size\">102400</string>\n";
    // Each filler line takes 36 bytes while the ids have five digits, so with the closing tag the
    // document ends between 33 bytes under and 2 bytes over the size asked for.
    for (int id = 10001; doc.size() + 40 < bytes; ++id) {
        doc += "    <string name=\"" + std::to_string(id) + "\">" + std::to_string(id % 2) +
               "</string>\n";
    }
    return doc + "</map>\n";
}

}  // namespace

store_fixture::store_fixture(const store_shape& shape) {
    char tmpl[] = "/tmp/kvbench.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    // mkdtemp has replaced the X's in place. path() depends on prefix_, so this comes before any
    // use of it.
    prefix_ = tmpl;
    make_dirs(path(korvane::DATA_PARTITION));
    std::string settings = path(korvane::APP_SETTINGS_PATH);
    make_dirs(settings.substr(0, settings.rfind('/')));
    write_file(settings, settings_document(shape.settings_bytes));

    char day[16];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(day, sizeof day, "%F", &tm);
    for (int m = 0; m < shape.modules; ++m) {
        char module[16];
        snprintf(module, sizeof module, "mod%02d", m);
        std::string dir = path(korvane::LOG_ROOT) + "/" + module;
        make_dirs(dir);
        for (int f = 0; f < shape.files_per_module; ++f) {
            char name[64];
            snprintf(name, sizeof name, "%s_bench_%s_%06d.txt", module, day, f);
            std::string file = dir + "/" + name;
            write_file(file, std::string(200, 'r') + "\r\n");
            // Older than now, newest last, so the lookup has one clear answer.
            struct timespec times[2] = {{now - 100000 + f, 0}, {now - 100000 + f, 0}};
            // Has to follow write_file, as writing sets the modification time to now. File 3 ends
            // up one second newer than file 2.
            utimensat(AT_FDCWD, file.c_str(), times, 0);
        }
    }
    if (!korvane::set_root_prefix_for_testing(prefix_.c_str())) abort();
}

store_fixture::~store_fixture() {
    if (keep_) return;
    // FTW_DEPTH visits the contents before their directory, which remove needs to find empty;
    // FTW_PHYS keeps the walk from following symbolic links.
    nftw(
        prefix_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
        64, FTW_DEPTH | FTW_PHYS);
}

}  // namespace korvane_bench
