// Running plog_testing from the tests: its output and exit status, JSON
// lines, planted record files, bundles read back, and follow as a child.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "korvane_utils.h"
#include "support/test_root.h"

namespace plog_test {

using namespace korvane_test;
using nlohmann::json;

// Runs a command-line program in a test root and turns what it leaves into values a test can
// compare. The fixture builds a shell line around its root, runs it to the end and splits JSON
// output into records, while the follower keeps a child running and hands over its output line by
// line. Planted files go straight into the same root with chosen bytes and times. The free
// functions decode what comes back: digests, base64 fields and gzip tar bundles.
inline std::string sha256_hex(const std::string& bytes) {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), sum, &n, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < n; ++i) {
        text += digits[sum[i] >> 4];
        text += digits[sum[i] & 15];
    }
    return text;
}

inline std::string base64_decoded(const std::string& encoded) {
    std::string bytes(encoded.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                            reinterpret_cast<const unsigned char*>(encoded.data()),
                            static_cast<int>(encoded.size()));
    EXPECT_GE(n, 0);
    // EVP_DecodeBlock counts padding as output: "aGk=" decodes to 3 bytes, the last a zero. Here 4
    // - 2 - 1 = 1 byte is taken off again, leaving "hi".
    size_t padding = encoded.empty() ? 0 : encoded.size() - encoded.find_last_not_of('=') - 1;
    // A failed decode gives an empty string; the expectation above has already failed the test.
    bytes.resize(n < 0 ? 0 : static_cast<size_t>(n) - padding);
    return bytes;
}

// The value of `key` in a --json record or manifest entry, exact bytes
// included (from "<key>_base64" where there is one).
inline std::string bytes_of(const json& object, const std::string& key) {
    if (object.contains(key + "_base64")) return base64_decoded(object[key + "_base64"]);
    return object[key].get<std::string>();
}

// The text of one --json record, exact bytes included.
inline std::string text_of(const json& record) { return bytes_of(record, "text"); }

struct Outcome {
    int status;
    std::string out;  // standard output
    std::string err;
};

class PlogReadingTest : public ::testing::Test {
  protected:
    // The arguments are pasted in unquoted, so they may hold several words or a pipe, and a value
    // with spaces needs its own quotes.
    std::string command_line(const std::string& arguments) {
        return "env KORVANE_TEST_ROOT='" + root.prefix() + "' " PLOG_RUNNER " '" PLOG_TESTING "' " +
               arguments;
    }

    Outcome plog(const std::string& arguments, const std::string& wrapper = "") {
        std::string err_file = root.path("/stderr");
        // popen carries one stream only, so standard error goes through a file. The wrapper stands
        // in front and has to run the rest of the line.
        std::string line = wrapper + " " + command_line(arguments) + " 2>'" + err_file + "' </dev/null";
        Outcome outcome{-1, "", ""};
        FILE* pipe = popen(line.c_str(), "r");
        if (!pipe) return outcome;
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.out.append(buffer, n);
        // The pipe is drained before the wait, so a child with much output cannot block on a full
        // pipe.
        int status = pclose(pipe);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.err = read_text(err_file);
        return outcome;
    }

    std::vector<json> json_lines(const std::string& out) {
        std::vector<json> records;
        size_t at = 0;
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            // With exceptions off, a bad line becomes a discarded value; it is still pushed, so
            // indexes stay line numbers.
            json record = json::parse(out.substr(at, end - at), nullptr, false);
            EXPECT_FALSE(record.is_discarded()) << out.substr(at, end - at);
            records.push_back(record);
            at = end + 1;
        }
        return records;
    }

    // A record file written as the writer lays it down, dated by `mtime`.
    void plant(const std::string& module, const std::string& name, const std::string& bytes,
               time_t mtime) {
        make_dirs(root.module_dir(module));
        write_text(root.module_dir(module) + "/" + name, bytes);
        // Set last, since writing the file would move its time to now.
        set_mtime(root.module_dir(module) + "/" + name, mtime);
    }

    TestRoot root;
};


struct tar_entry {
    std::string bytes;
    time_t mtime;
};

inline std::map<std::string, tar_entry> read_tar_gz(const std::string& bytes) {
    std::map<std::string, tar_entry> entries;
    struct archive* a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    // The archive reads from this memory without copying it, so the bytes must outlive the loop.
    EXPECT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK);
    struct archive_entry* entry;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        std::string data;
        char buffer[8192];
        la_ssize_t n;
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) data.append(buffer, n);
        entries[archive_entry_pathname(entry)] = {data, archive_entry_mtime(entry)};
    }
    archive_read_free(a);
    return entries;
}


// plog follow as a child, its standard output read line by line.
class follower {
  public:
    explicit follower(const std::string& line) {
        int fds[2];
        // The flag closes both ends on exec; the child keeps the copy dup2 makes, which does not
        // carry it.
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            // With exec the shell replaces itself, so pid_ names the command and signals do not
            // stop at a waiting shell.
            execl("/bin/sh", "sh", "-c", ("exec " + line).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // While the parent held the write end, read would never report the end of the output.
        close(fds[1]);
        fd_ = fds[0];
    }
    ~follower() {
        // After stop, pid_ is -1, so a number already reaped is neither signalled nor waited for
        // again.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(fd_);
    }

    // The next line, or false after `seconds` (a bound for failure only).
    bool next_line(std::string* line, int seconds = 120) {
        for (;;) {
            // One read may bring several lines or part of one: after "a\nb" this returns "a" and
            // keeps "b" for the next call.
            size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                *line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return true;
            }
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, seconds * 1000) <= 0) return false;
            char buffer[65536];
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) return false;
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }

    // Stops it as a user would; its exit status.
    int stop(int signal) {
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // A program that handles the signal gives its own status; one the signal ends gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_;
};

}  // namespace plog_test
