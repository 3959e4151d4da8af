/*
 * Lists a log root's module directories and their files, and opens record files read-only through
 * directory descriptors. Control runs downwards: the root handle goes to list_modules and
 * open_module, and a module handle to list_file_names and open_record_file. A listing is only a
 * snapshot, so a name can vanish or change before it is opened, and the open checks the file's
 * status again. reopen_record_file relies on the status an earlier open filled in to recognise the
 * same file. Names pass through shown_name before they are printed, except the root path, which is
 * printed as given.
 */
#include "reader/store_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "fs/dir_reader.h"
#include "fs/directories.h"
#include "fs/staged_mkdir.h"
#include "platform/retry_eintr.h"
#include "reader/byte_scan.h"

namespace plog {
namespace {

// O_NOFOLLOW makes the open fail with ELOOP on a link, and O_NONBLOCK keeps it from waiting for a
// writer if a FIFO has taken the name since its status was read.
constexpr int FILE_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Entries of `dir_fd` whose type (links not followed) passes `keep`.
template <typename Keep>
std::vector<std::string> list_entries(int dir_fd, Keep keep, int* error) {
    std::vector<std::string> names;
    korvane::dir_reader dir(korvane::borrowed_dir, dir_fd);
    errno = 0;
    while (const char* name = dir.next()) {
        struct stat st;
        // An entry whose status cannot be read, such as one deleted since it was listed, is left
        // out without counting as an error.
        if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && keep(st)) {
            names.emplace_back(name);
        }
        // fstatat or the append may have set errno; cleared here, a value found after the loop can
        // only come from the last next().
        errno = 0;
    }
    if (error) *error = errno;
    std::sort(names.begin(), names.end());
    return names;
}

void report(const std::string& module, const std::string& name, const char* what,
            const char* why) {
    fprintf(stderr, "plog: %s/%s: %s%s\n", shown_name(module).c_str(), shown_name(name).c_str(),
            what, why);
}

}  // namespace

unique_fd open_store_root(const char* root) {
    unique_fd fd = korvane::open_dir(AT_FDCWD, root, korvane::link_policy::follow);
    if (!fd.valid()) {
        int error = fd.error();
        fprintf(stderr, "plog: the log root %s cannot be read: %s\n", root, strerror(error));
    }
    return fd;
}

std::vector<std::string> list_modules(int root_fd, const std::vector<std::string>& wanted,
                                      int* error) {
    std::vector<std::string> modules = list_entries(
        root_fd, [](const struct stat& st) { return S_ISDIR(st.st_mode); }, error);
    // Staging directories are dropped before `wanted` is applied, so asking for one by name does
    // not bring it back. A wanted name with no directory is simply missing from the result.
    modules.erase(std::remove_if(modules.begin(), modules.end(),
                                 [](const std::string& m) {
                                     return korvane::is_staging_name(m.c_str());
                                 }),
                  modules.end());
    if (!wanted.empty()) {
        modules.erase(std::remove_if(modules.begin(), modules.end(),
                                     [&](const std::string& m) {
                                         return std::find(wanted.begin(), wanted.end(), m) ==
                                                wanted.end();
                                     }),
                      modules.end());
    }
    return modules;
}

unique_fd open_module(int root_fd, const std::string& module) {
    return korvane::open_dir(root_fd, module.c_str(), korvane::link_policy::no_follow);
}

unique_fd open_module_or_report(int root_fd, const std::string& module) {
    unique_fd fd = open_module(root_fd, module);
    if (!fd.valid()) {
        int error = fd.error();
        fprintf(stderr, "plog: %s: cannot be read: %s\n", shown_name(module).c_str(),
                strerror(error));
    }
    return fd;
}

// Links and special files stay in the list; open_record_file turns them down and notes why.
std::vector<std::string> list_file_names(int module_fd, int* error) {
    return list_entries(
        module_fd, [](const struct stat& st) { return !S_ISDIR(st.st_mode); }, error);
}

open_result open_record_file(int module_fd, const std::string& module, const std::string& name,
                             unique_fd* fd, struct stat* st, open_note* note) {
    open_note local;
    if (!note) note = &local;
    // The two quiet flags are the caller's input and must outlive the reset, which clears the
    // results of an earlier call from a reused note.
    bool quiet = note->quiet_out_of_descriptors;
    bool quiet_skips = note->quiet_skips;
    *note = open_note{};
    note->quiet_out_of_descriptors = quiet;
    note->quiet_skips = quiet_skips;
    fd->reset();
    if (fstatat(module_fd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
        int error = errno;
        if (error == ENOENT) return open_result::gone;
        note->error = error;
        report(module, name, "cannot be read: ", strerror(error));
        return open_result::failed;
    }
    if (S_ISLNK(st->st_mode)) {
        note->skipped = "a link";
    } else if (!S_ISREG(st->st_mode)) {
        note->skipped = "not a regular file";
    } else if (st->st_nlink > 1) {
        note->skipped = "has other hard links";
    } else {
        // fstat below overwrites `st`, so the status read by name is kept to compare with that of
        // the file really opened.
        struct stat listed = *st;
        fd->reset(korvane::retry_eintr([&] { return openat(module_fd, name.c_str(), FILE_FLAGS); }));
        if (!fd->valid()) {
            int error = errno;
            if (error == ENOENT) return open_result::gone;
            if (error == ELOOP) {
                note->skipped = "a link";  // swapped for one since its status was read
            } else {
                note->error = error;
                // Even when nothing is printed, the result is `failed` and note->error holds
                // EMFILE or ENFILE, which is how the caller can tell that a retry makes sense.
                if (!(quiet && (error == EMFILE || error == ENFILE))) {
                    report(module, name, "cannot be read: ", strerror(error));
                }
                return open_result::failed;
            }
        } else if (fstat(fd->get(), st) != 0) {
            int error = errno;
            note->error = error;
            report(module, name, "cannot be read: ", strerror(error));
            fd->reset();
            return open_result::failed;
        } else if (st->st_ino != listed.st_ino || st->st_dev != listed.st_dev ||
                   !S_ISREG(st->st_mode) || st->st_nlink > 1) {
            note->skipped = "changed while it was opened";
        }
    }
    if (note->skipped) {
        // The joined string is a temporary that lives until report returns, so its c_str() stays
        // valid for the call.
        if (!quiet_skips) report(module, name, "skipped (", (std::string(note->skipped) + ")").c_str());
        fd->reset();
        return open_result::skipped;
    }
    return open_result::opened;
}

// Only device and inode are compared, so a file that has grown since is still `opened`. Nothing is
// printed here; the result alone tells the caller.
open_result reopen_record_file(int module_fd, const std::string& name, const struct stat& was,
                               unique_fd* fd) {
    fd->reset(korvane::retry_eintr([&] { return openat(module_fd, name.c_str(), FILE_FLAGS); }));
    if (!fd->valid()) {
        int error = errno;
        // Out of descriptors is the reader's own trouble, not the file's.
        return error == EMFILE || error == ENFILE ? open_result::failed : open_result::gone;
    }
    struct stat st;
    if (fstat(fd->get(), &st) != 0 || st.st_ino != was.st_ino || st.st_dev != was.st_dev) {
        fd->reset();
        return open_result::gone;
    }
    return open_result::opened;
}

std::string shown_name(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    std::string_view text(name);
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : utf8_sequence_length(text.substr(i));
        // A multi-byte sequence is copied whole or not at all. On a refusal only one byte is
        // escaped and the scan resumes at the next, so ESC (0x1b) becomes \x1b: 0x1b >> 4 is 1 and
        // 0x1b & 15 is 11, the digit b. A backslash is copied as it is, so the result is for
        // reading and cannot be turned back into the name with certainty.
        if (c >= 0x20 && c != 0x7f && length > 0 && !is_c1_sequence(text.substr(i, length))) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\\x";
            out += HEX_DIGITS[c >> 4];
            out += HEX_DIGITS[c & 15];
            ++i;
        }
    }
    return out;
}

}  // namespace plog
