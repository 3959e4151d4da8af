// Module and file names built to escape the log root, overflow a buffer,
// confuse a path or be read as a format: every entry point that writes
// either refuses them or stores the record in a file directly inside the
// module directory of exactly that name; nothing appears anywhere else.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "korvane_utils.h"
#include "support/capture_fd.h"
#include "support/fd_count.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

// Every path below `dir`, as "type path", links not followed.
void walk(const std::string& dir, const std::string& skip, std::set<std::string>* out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        if (path == skip) continue;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        out->insert(std::to_string(st.st_mode & S_IFMT) + " " + path);
        if (S_ISDIR(st.st_mode)) walk(path, skip, out);
    }
    closedir(d);
}

class HostileNamesTest : public FdLeakCheckedTest {
  protected:
    std::set<std::string> outside_root() const {
        std::set<std::string> paths;
        walk(root.prefix(), root.log_root(), &paths);
        return paths;
    }
    TestRoot root;
};

TEST_F(HostileNamesTest, NamesAreRefusedOrStayInsideTheirModule) {
    const std::string ctl = "ctl\x01\x1b\x7f\t";
    struct Case {
        std::string module;
        std::string file_name;
        bool stored;  // false: refused with -1
    };
    const Case cases[] = {
        {"", "f", false},
        {".", "f", false},
        {"..", "f", false},
        {"a/b", "f", false},
        {"../escape", "f", false},
        {"/abs", "f", false},
        {std::string(255, 'm'), "f", false},
        {std::string(4096, 'm'), "f", false},
        {ctl, "f", true},
        {"line\nbreak\r", "f", true},
        {"%s%n%x%s", "f", true},
        {"m", "", true},
        {"m", ".", true},
        {"m", "..", true},
        {"m", "a/b", false},
        {"m", "../x", false},
        {"m", "/", false},
        {"m", std::string(255, 'f'), false},
        {"m", std::string(4096, 'f'), false},
        {"m", "f\n\x01" + ctl, true},
        {"m", "%n%n%s%s", true},
    };
    const std::set<std::string> before = outside_root();
    for (const Case& c : cases) {
        SCOPED_TRACE("module \"" + c.module.substr(0, 20) + "\" (" + std::to_string(c.module.size()) +
                     " bytes), file name \"" + c.file_name.substr(0, 20) + "\" (" +
                     std::to_string(c.file_name.size()) + " bytes)");
        remove_tree(root.log_root());
        // write_data needs the module tag in the file name.
        const std::string tagged = c.module + "_" + c.file_name;
        const bool tag_fits = c.module.size() <= 126;
        const char* cmds[] = {"echo captured"};
        LogCapture log;
        const int append = write_file(c.module.c_str(), c.file_name.c_str(), "a", 1, 1);
        const int truncate = write_file(c.module.c_str(), c.file_name.c_str(), "t", 0, 0);
        const int data = write_data(c.module.c_str(), tagged.c_str(), "d", 0);
        const int cmd = write_cmd(c.module.c_str(), tagged.c_str(), cmds, 1, 0);
        EXPECT_EQ(append, c.stored ? 1 : -1);
        EXPECT_EQ(truncate, c.stored ? 1 : -1);
        // The tagged name is refused or taken exactly when its parts are.
        EXPECT_EQ(data, c.stored ? 1 : -1);
        // write_cmd reports only a module too long for its tag.
        EXPECT_EQ(cmd, tag_fits ? 0 : -1);
        if (!c.stored) {
            EXPECT_FALSE(log.messages().empty()) << "refused without a message";
        }

        // Only the module's own directory, holding only record files whose
        // names begin with the file name (or are the stamp alone).
        std::set<std::string> inside;
        walk(root.log_root(), "", &inside);
        for (const std::string& entry : inside) {
            std::string path = entry.substr(entry.find(' ') + 1);
            std::string rel = path.substr(root.log_root().size() + 1);
            bool is_module = rel == c.module;
            bool in_module = rel.compare(0, c.module.size() + 1, c.module + "/") == 0 &&
                             rel.find('/', c.module.size() + 1) == std::string::npos;
            EXPECT_TRUE(c.stored && (is_module || in_module)) << "unexpected " << path;
            if (in_module) {
                std::string name = rel.substr(c.module.size() + 1);
                bool named = name.compare(0, c.file_name.size(), c.file_name) == 0 ||
                             name.compare(0, tagged.size(), tagged) == 0;
                EXPECT_TRUE(named) << "file " << name;
            }
        }
        EXPECT_EQ(outside_root(), before) << "something changed outside the log root";
    }
}

}  // namespace
