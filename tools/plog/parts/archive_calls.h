// libarchive's calls plog makes (writing export bundles, reading them
// back), opened on first use.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace plog {

// The single list behind both the table's fields and their binding: load_archive expands it again
// to look up each symbol by the same name. To use another libarchive call, add it here and nowhere
// else. One name the installed library lacks makes the whole load fail, so each entry raises what
// every user of the table needs.
#define PLOG_ARCHIVE_CALLS(X)                   \
    X(archive_error_string)                     \
    X(archive_write_new)                        \
    X(archive_write_add_filter_gzip)            \
    X(archive_write_set_format_pax_restricted)  \
    X(archive_write_set_options)                \
    X(archive_write_open_fd)                    \
    X(archive_write_header)                     \
    X(archive_write_data)                       \
    X(archive_write_close)                      \
    X(archive_write_free)                       \
    X(archive_read_new)                         \
    X(archive_read_support_filter_gzip)         \
    X(archive_read_support_format_tar)          \
    X(archive_read_open_fd)                     \
    X(archive_read_next_header)                 \
    X(archive_read_data)                        \
    X(archive_read_data_skip)                   \
    X(archive_read_free)                        \
    X(archive_entry_new)                        \
    X(archive_entry_free)                       \
    X(archive_entry_copy_pathname)              \
    X(archive_entry_set_pathname)               \
    X(archive_entry_set_filetype)               \
    X(archive_entry_set_perm)                   \
    X(archive_entry_set_size)                   \
    X(archive_entry_set_mtime)                  \
    X(archive_entry_pathname)                   \
    X(archive_entry_size)                       \
    X(archive_entry_filetype)                   \
    X(archive_entry_mtime)                      \
    X(archive_entry_mtime_nsec)

// Each field has the exact pointer type of the function declared in libarchive's headers. decltype
// does not evaluate its operand, so naming the functions here creates no link-time dependency on
// the library. The pointers are usable only through the table load_archive returns.
struct archive_calls {
#define PLOG_ARCHIVE_FIELD(name) decltype(&::name) name;
    PLOG_ARCHIVE_CALLS(PLOG_ARCHIVE_FIELD)
#undef PLOG_ARCHIVE_FIELD
};

// The table, or nullptr (said on standard error) when libarchive cannot be
// loaded; `part` names what needs it.
const archive_calls* load_archive(const char* part);

}  // namespace plog
