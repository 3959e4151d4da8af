// The members of a .tar.gz (an export bundle) read back from its bytes.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

namespace korvane_test {

struct tar_member {
    std::string name;
    std::string bytes;
    time_t mtime;
};

// In the order they are stored.
inline std::vector<tar_member> tar_members(const std::string& bytes) {
    std::vector<tar_member> members;
    struct archive* a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    EXPECT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK);
    struct archive_entry* entry;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        std::string data;
        char buffer[8192];
        la_ssize_t n;
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) data.append(buffer, n);
        members.push_back({archive_entry_pathname(entry), data, archive_entry_mtime(entry)});
    }
    archive_read_free(a);
    return members;
}

struct tar_entry {
    std::string bytes;
    time_t mtime;
};

// By name; of two members under one name, the later.
inline std::map<std::string, tar_entry> read_tar_gz(const std::string& bytes) {
    std::map<std::string, tar_entry> entries;
    for (const tar_member& member : tar_members(bytes)) {
        entries[member.name] = {member.bytes, member.mtime};
    }
    return entries;
}

}  // namespace korvane_test
