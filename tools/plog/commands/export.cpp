// plog export: the selected record files, byte for byte, in a gzip
// compressed tar (libarchive) as <module>/<file>, then manifest.json
// (nlohmann-json) with the SHA-256 (libcrypto) of each file as exported.
// Each file is read through its own descriptor up to the size it had when
// opened, so a file that grows meanwhile is taken as it was.
//
// Names are archived as their exact bytes (pax headers marked binary), so
// that a name that is not UTF-8 is no failure; the manifest gives such a
// name's bytes in "<key>_base64". The manifest also says in which zone the
// device's times are (header and file-name times carry none) and lists
// what was skipped or could not be read. A bundle written to a file is
// built under a temporary name beside it and takes the name asked for only
// once complete. libarchive and libcrypto are opened when an export starts.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "parts/archive_calls.h"
#include "reader/bundle_reader.h"
#include "parts/crypto_calls.h"
#include "paths.h"
#include "platform/properties.h"
#include "platform/retry_eintr.h"
#include "commands/commands.h"
#include "commands/plog.h"
#include "quota/limits.h"
#include "reader/byte_scan.h"
#include "reader/failure.h"
#include "reader/reading_options.h"
#include "output/record_output.h"
#include "reader/record_reader.h"
#include "reader/store_files.h"
#include "reader/store_walk.h"
#include "reader/time_zone.h"

namespace plog {
namespace {

constexpr size_t CHUNK = 256 * 1024;

struct archive_closer {
    const archive_calls* calls;
    void operator()(struct archive* a) const { calls->archive_write_free(a); }
};
using unique_archive = std::unique_ptr<struct archive, archive_closer>;

struct entry_closer {
    const archive_calls* calls;
    void operator()(struct archive_entry* e) const { calls->archive_entry_free(e); }
};
using unique_entry = std::unique_ptr<struct archive_entry, entry_closer>;


std::string local_time_text(time_t t) { return format_local_seconds(to_local_seconds(t)); }

// Its offset from UTC now, as "+HH:MM" or "-HH:MM".
std::string utc_offset_text() {
    time_t now = time(nullptr);
    struct tm fields;
    long offset = localtime_r(&now, &fields) ? fields.tm_gmtoff : 0;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    char text[48];
    snprintf(text, sizeof text, "%c%02ld:%02ld", sign, offset / 3600 % 100, offset / 60 % 60);
    return text;
}

std::string base64(const std::string& bytes) {
    std::string text(base64_bound(bytes.size()), '\0');
    text.resize(static_cast<size_t>(write_base64(&text[0], bytes) - text.data()));
    return text;
}

// `object[key]` = `text`, and its exact bytes under "<key>_base64" when it
// is not valid UTF-8 (the text then has U+FFFD in their place).
void put_name(nlohmann::json& object, const char* key, const std::string& text) {
    object[key] = text;
    if (!is_valid_utf8(text)) object[std::string(key) + "_base64"] = base64(text);
}

// A bundle goes to a new file renamed over the name asked for, so that a
// failed export leaves nothing that looks complete. What exists under that
// name and is not a plain regular file (/dev/null, a FIFO, a terminal, a
// link the user made) is written through as it stands: renaming over it
// would replace it.
bool writes_in_place(const char* output) {
    struct stat st;
    if (lstat(output, &st) != 0) return false;
    return !S_ISREG(st.st_mode);
}

class export_run {
  public:
    explicit export_run(const reading_options& options) : options_(options) {
        // Names are bytes; read as UTF-8 where they are (libarchive converts
        // names from the locale's charset).
        const char* was = setlocale(LC_CTYPE, nullptr);
        if (was) locale_ = was;
        setlocale(LC_CTYPE, "C.UTF-8");
    }

    int run() {
        if (options_.output == "-" && isatty(STDOUT_FILENO)) {
            return usage("export", "standard output is a terminal, which a gzip stream would garble; "
                                   "redirect it or give -o FILE");
        }
        ar_ = load_archive("export");
        crypto_ = load_crypto("export");
        if (!ar_ || !crypto_) return 1;
        archive_ = unique_archive(nullptr, archive_closer{ar_});
        store_walk walk;
        if (!walk_store(options_, 0, &walk)) return 1;
        unique_fd target;
        int out_fd = open_target(&target);
        if (out_fd < 0) return 1;
        archive_.reset(ar_->archive_write_new());
        if (!archive_ || ar_->archive_write_add_filter_gzip(archive_.get()) != ARCHIVE_OK ||
            ar_->archive_write_set_format_pax_restricted(archive_.get()) != ARCHIVE_OK ||
            ar_->archive_write_open_fd(archive_.get(), out_fd) != ARCHIVE_OK) {
            return archive_failure();
        }
        describe_store();
        if (!add_files(walk)) return archive_failure();
        if (!add_manifest() || ar_->archive_write_close(archive_.get()) != ARCHIVE_OK) {
            return archive_failure();
        }
        if (!close_target(&target)) return 1;
        return failures_ ? 1 : 0;
    }

    ~export_run() {
        // A bundle that failed leaves nothing under any name.
        if (!temporary_.empty()) unlink(temporary_.c_str());
        if (!locale_.empty()) setlocale(LC_CTYPE, locale_.c_str());
    }

  private:
    // The descriptor the bundle is written to: standard output, what the
    // name stands for when it is no regular file, else a new file beside
    // it (in `target`). -1 after saying why it cannot be written.
    int open_target(unique_fd* target) {
        if (options_.output == "-") return STDOUT_FILENO;
        if (!writes_in_place(options_.output.c_str())) {
            // Beside the target, so that the rename stays on one file system.
            temporary_ = options_.output + ".partial-XXXXXX";
            target->reset(mkostemp(&temporary_[0], O_CLOEXEC));
            if (!target->valid()) {
                temporary_.clear();
                return cannot_write();
            }
            fchmod(target->get(), 0644);
            return target->get();
        }
        target->reset(korvane::retry_eintr(
            [&] { return open(options_.output.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC); }));
        return target->valid() ? target->get() : cannot_write();
    }

    int cannot_write() {
        int error = errno;
        fail("%s cannot be written: %s", options_.output.c_str(), strerror(error));
        return -1;
    }

    // Closes the bundle's file, and gives it its name once it is complete.
    bool close_target(unique_fd* target) {
        if (!target->valid()) return true;
        if (temporary_.empty()) return close(target->release()) == 0 || cannot_write() == 0;
        if (fsync(target->get()) != 0 || close(target->release()) != 0 ||
            rename(temporary_.c_str(), options_.output.c_str()) != 0) {
            return cannot_write() == 0;
        }
        temporary_.clear();
        return true;
    }

    // The manifest's description of the store and the device.
    void describe_store() {
        manifest_["export_time"] = local_time_text(time(nullptr));
        // Header and file-name times are the device's wall clock: the zone
        // they were read in, and its offset now, say how to read them.
        manifest_["time_zone"] = local_zone_name();
        manifest_["utc_offset"] = utc_offset_text();
        char version[PROPERTY_VALUE_MAX];
        property_get(korvane::PRODUCT_VERSION_PROPERTY, version, "unknown");
        manifest_["product_version"] = version;
        // The device the records come from: as the user names it, else its
        // serial number where this machine has one.
        std::string device = options_.frame.device;
        if (device.empty()) {
            char serial[PROPERTY_VALUE_MAX];
            property_get("ro.serialno", serial, "");
            device = serial;
        }
        if (device.empty()) {
            manifest_["device"] = nullptr;
        } else {
            put_name(manifest_, "device", device);
        }
        const korvane::store_limits limits = limits_in_force();
        manifest_["limits"] = {{"file_size", limits.file},
                               {"module_size", limits.module},
                               {"root_size", limits.root}};
        manifest_["modules"] = nlohmann::json::array();
        manifest_["files"] = nlohmann::json::array();
        manifest_["skipped"] = nlohmann::json::array();
        manifest_["unreadable"] = nlohmann::json::array();
    }

    // The files the walk selected; false only when the archive fails.
    bool add_files(const store_walk& walk) {
        if (walk.failures && walk.modules.empty()) note_unreadable("", "", EIO);
        for (const walked_module& m : walk.modules) {
            if (!m.selected) continue;
            if (m.error) note_unreadable(m.name, "", m.error);
            if (!m.listed) continue;
            unique_fd dir = open_module(walk.root.get(), m.name);
            if (!dir.valid()) {
                note_unreadable(m.name, "", errno);
                continue;
            }
            note_directory_time(dir.get(), m.name);
            for (const walked_file& file : m.files) {
                if (!add_file(dir.get(), m.name, file.name)) return false;
            }
        }
        return true;
    }

    // The directory's modification time, which orders the root purge (a
    // tar member keeps none for it): read before its files, whose reading
    // does not change it.
    void note_directory_time(int dir_fd, const std::string& module) {
        struct stat st;
        if (fstat(dir_fd, &st) != 0) return;
        nlohmann::json entry = nlohmann::json::object();
        put_name(entry, "module", module);
        entry["modified"] = local_time_text(st.st_mtime);
        entry["modified_ns"] = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        manifest_["modules"].push_back(std::move(entry));
    }

    int archive_failure() {
        const char* why = archive_ ? ar_->archive_error_string(archive_.get()) : nullptr;
        return fail("export failed: %s", why ? why : "out of memory");
    }

    void note_unreadable(const std::string& module, const std::string& name, int error) {
        nlohmann::json entry = nlohmann::json::object();
        if (!module.empty()) put_name(entry, "module", module);
        if (!name.empty()) put_name(entry, "name", name);
        entry["error"] = strerror(error);
        manifest_["unreadable"].push_back(std::move(entry));
        ++failures_;
    }

    void note_skipped(const std::string& module, const std::string& name, const char* why) {
        nlohmann::json entry = nlohmann::json::object();
        put_name(entry, "module", module);
        put_name(entry, "name", name);
        entry["reason"] = why;
        manifest_["skipped"].push_back(std::move(entry));
    }

    // Whether the file holds a record in the time window: its records are
    // read, since neither its name nor its modification time bounds them.
    bool selected(int fd, const std::string& name, const struct stat& st) {
        if (!options_.has_window()) return true;
        unique_fd copy(fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (!copy.valid()) return true;  // exported whole rather than lost
        record_reader reader(std::move(copy), 0, static_cast<uint64_t>(st.st_size),
                             times_of_file(name, st));
        reader.set_bounded_by_headers(options_.has_since);
        record_entry entry;
        while (reader.next(true, &entry) == record_reader::step::record) {
            if (options_.in_window(entry.time, entry.latest)) return true;
        }
        return reader.error() != 0;  // a file that fails to read is exported as far as it goes
    }

    // False only when the archive itself fails; a file that cannot be read
    // is reported and left out.
    bool add_file(int dir_fd, const std::string& module, const std::string& name) {
        unique_fd fd;
        struct stat st;
        open_note note;
        note.quiet_skips = options_.quiet;
        switch (open_record_file(dir_fd, module, name, &fd, &st, &note)) {
            case open_result::opened: break;
            case open_result::skipped: note_skipped(module, name, note.skipped); return true;
            case open_result::gone: note_skipped(module, name, "deleted while read"); return true;
            case open_result::failed: note_unreadable(module, name, note.error); return true;
        }
        if (!selected(fd.get(), name, st)) return true;
        uint64_t size = static_cast<uint64_t>(st.st_size);
        unique_entry entry(ar_->archive_entry_new(), entry_closer{ar_});
        if (!entry) return false;
        std::string path = module + "/" + name;
        // The name's bytes, read in a UTF-8 locale (export_run sets it):
        // libarchive writes a UTF-8 name as pax names are, and one that is
        // not UTF-8 as its bytes under a charset header of its own.
        ar_->archive_entry_set_pathname(entry.get(), path.c_str());
        ar_->archive_entry_set_filetype(entry.get(), AE_IFREG);
        ar_->archive_entry_set_perm(entry.get(), 0644);
        ar_->archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
        ar_->archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        // ARCHIVE_WARN: the name is not UTF-8 and goes as bytes.
        int written = ar_->archive_write_header(archive_.get(), entry.get());
        if (written != ARCHIVE_OK && written != ARCHIVE_WARN) return false;

        sha256_stream digest(*crypto_);
        if (!digest.valid()) return false;
        bool short_read = false;
        if (!copy_contents(fd.get(), path, size, digest, &short_read)) return false;
        char sum[65];
        digest.finish(sum);
        if (!sum[0]) return false;
        nlohmann::json file = nlohmann::json::object();
        put_name(file, "module", module);
        put_name(file, "name", name);
        file["size"] = size;
        file["modified"] = local_time_text(st.st_mtime);
        file["sha256"] = sum;
        if (short_read) file["incomplete"] = true;
        manifest_["files"].push_back(std::move(file));
        return true;
    }

    // The first `size` bytes of `fd` into the archive's entry and `digest`.
    // A file that shrinks or fails under us is reported and its entry keeps
    // its announced size, padded with zero bytes (`short_read`). False only
    // when the archive fails.
    bool copy_contents(int fd, const std::string& path, uint64_t size, sha256_stream& digest,
                       bool* short_read) {
        buffer_.resize(CHUNK);
        uint64_t done = 0;
        while (done < size) {
            size_t want = size - done < CHUNK ? static_cast<size_t>(size - done) : CHUNK;
            ssize_t n = korvane::retry_eintr(
                [&] { return pread(fd, buffer_.data(), want, static_cast<off_t>(done)); });
            if (n <= 0) {
                int error = n < 0 ? errno : 0;
                fprintf(stderr, "plog: %s: read %llu of %llu bytes (%s); the rest is zeros\n",
                        shown_name(path).c_str(), static_cast<unsigned long long>(done),
                        static_cast<unsigned long long>(size),
                        error ? strerror(error) : "the file shrank");
                *short_read = true;
                ++failures_;
                memset(buffer_.data(), 0, want);
                n = static_cast<ssize_t>(want);
            }
            if (!write_data(buffer_.data(), static_cast<size_t>(n))) return false;
            digest.update(buffer_.data(), static_cast<size_t>(n));
            done += static_cast<uint64_t>(n);
            if (*short_read) {
                memset(buffer_.data(), 0, CHUNK);
                while (done < size) {
                    size_t pad = size - done < CHUNK ? static_cast<size_t>(size - done) : CHUNK;
                    if (!write_data(buffer_.data(), pad)) return false;
                    digest.update(buffer_.data(), pad);
                    done += pad;
                }
            }
        }
        return true;
    }

    bool write_data(const char* data, size_t n) {
        while (n > 0) {
            la_ssize_t written = ar_->archive_write_data(archive_.get(), data, n);
            if (written <= 0) return false;
            data += written;
            n -= static_cast<size_t>(written);
        }
        return true;
    }

    bool add_manifest() {
        std::string text = manifest_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        text += '\n';
        unique_entry entry(ar_->archive_entry_new(), entry_closer{ar_});
        if (!entry) return false;
        ar_->archive_entry_copy_pathname(entry.get(), "manifest.json");
        ar_->archive_entry_set_filetype(entry.get(), AE_IFREG);
        ar_->archive_entry_set_perm(entry.get(), 0644);
        ar_->archive_entry_set_size(entry.get(), static_cast<la_int64_t>(text.size()));
        ar_->archive_entry_set_mtime(entry.get(), time(nullptr), 0);
        return ar_->archive_write_header(archive_.get(), entry.get()) == ARCHIVE_OK &&
               write_data(text.data(), text.size());
    }

    const reading_options& options_;
    const archive_calls* ar_ = nullptr;
    const crypto_calls* crypto_ = nullptr;
    unique_archive archive_{nullptr, archive_closer{nullptr}};
    nlohmann::json manifest_;
    std::string locale_;  // LC_CTYPE before the export
    std::vector<char> buffer_;
    std::string temporary_;  // the bundle's name until it is complete
    int failures_ = 0;
};

}  // namespace

int read_export(reading_options& options) {
    if (options.root_given && is_bundle_path(options.root.c_str())) {
        return usage("export", options.root + " is a file: export reads a store directory (a "
                                              "bundle is an export already)");
    }
    return export_run(options).run();
}

}  // namespace plog
