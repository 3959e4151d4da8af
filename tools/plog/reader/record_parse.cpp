#include "reader/record_parse.h"

#include <string.h>

namespace plog {
namespace {

constexpr std::string_view CRLF(korvane::RECORD_TERMINATOR, korvane::RECORD_TERMINATOR_LENGTH);

int number(std::string_view text, size_t at, size_t digits) {
    int value = 0;
    for (size_t i = 0; i < digits; ++i) value = value * 10 + (text[at + i] - '0');
    return value;
}

// Position of the first CR LF at or after `from`, or npos.
size_t find_crlf(std::string_view data, size_t from) {
    while (from < data.size()) {
        const void* cr = memchr(data.data() + from, '\r', data.size() - from);
        if (!cr) return std::string_view::npos;
        size_t at = static_cast<size_t>(static_cast<const char*>(cr) - data.data());
        if (at + 1 < data.size() && data[at + 1] == '\n') return at;
        from = at + 1;
    }
    return std::string_view::npos;
}

// Whether the "YYYY-MM-DD HH:MM:SS" pattern holds for the bytes there are.
bool time_prefix_fits(std::string_view text) {
    // Each byte within [lowest, lowest + span]: a digit, or the separator
    // itself. No branch per byte: this runs for every header.
    static constexpr char lowest[] = "0000-00-00 00:00:00";
    static constexpr unsigned char span[] = {9, 9, 9, 9, 0, 9, 9, 0, 9, 9,
                                             0, 9, 9, 0, 9, 9, 0, 9, 9};
    bool bad = false;
    for (size_t i = 0; i < text.size() && i < TIME_TEXT_LENGTH; ++i) {
        bad |= static_cast<unsigned char>(text[i] - lowest[i]) > span[i];
    }
    return !bad;
}

enum class header_state { absent, present, undecided };

// Looks for a header block at the start of `data` (which starts with
// CR LF); fills the header fields of `record` when there is one.
header_state read_header(std::string_view data, record_view* record) {
    std::string_view rest = data.substr(CRLF.size());
    if (rest.size() < TIME_TEXT_LENGTH + CRLF.size()) {
        bool fits = time_prefix_fits(rest) &&
                    (rest.size() <= TIME_TEXT_LENGTH || rest[TIME_TEXT_LENGTH] == '\r');
        return fits ? header_state::undecided : header_state::absent;
    }
    std::string_view time = rest.substr(0, TIME_TEXT_LENGTH);
    if (!is_time_text(time) || rest.substr(TIME_TEXT_LENGTH, CRLF.size()) != CRLF) {
        return header_state::absent;
    }
    std::string_view after_time = rest.substr(TIME_TEXT_LENGTH + CRLF.size());
    size_t end = find_crlf(after_time.substr(0, VERSION_MAX + CRLF.size()), 0);
    if (end == std::string_view::npos) {
        return after_time.size() < VERSION_MAX + CRLF.size() ? header_state::undecided
                                                             : header_state::absent;
    }
    record->has_header = true;
    record->time = time;
    record->version = after_time.substr(0, end);
    return header_state::present;
}

// Whether the CR LF at the start of `data` opens a header block rather
// than closing the record before it.
header_state header_at(std::string_view data, data_end end) {
    // Nothing after it: at a live end the record is closed (a live file's
    // last record is printed, not held back for its successor).
    if (data.size() == CRLF.size()) {
        return end == data_end::more_follows ? header_state::undecided : header_state::absent;
    }
    // Most records are followed by a header's CR LF or by text: one byte
    // tells them from a time line.
    if (data[CRLF.size()] < '0' || data[CRLF.size()] > '9') return header_state::absent;
    record_view unused;
    return read_header(data, &unused);
}

}  // namespace

bool is_time_text(std::string_view text) {
    if (text.size() != TIME_TEXT_LENGTH || !time_prefix_fits(text)) return false;
    int month = number(text, 5, 2), day = number(text, 8, 2);
    int hour = number(text, 11, 2), minute = number(text, 14, 2), second = number(text, 17, 2);
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 &&
           second <= 60;
}

bool parse_record(std::string_view data, data_end data_end_kind, record_view* record,
                  size_t* scanned) {
    const bool at_end = data_end_kind == data_end::file_end;
    *record = record_view{};
    if (data.empty()) return false;
    size_t text_start = 0;
    if (data.substr(0, CRLF.size()) == CRLF) {
        switch (read_header(data, record)) {
            case header_state::present:
                text_start = CRLF.size() + TIME_TEXT_LENGTH + CRLF.size() +
                             record->version.size() + CRLF.size();
                break;
            case header_state::undecided:
                if (!at_end) return false;
                if (data.size() == CRLF.size()) break;  // an empty record, closed
                // A header block cut short: the rest of the data is one cut record.
                record->text = data.substr(CRLF.size());
                record->length = data.size();
                record->cut = true;
                return true;
            case header_state::absent:
                break;
        }
    }
    size_t from = text_start;
    if (scanned && *scanned > from) from = *scanned;
    size_t end = find_crlf(data, from);
    if (end == std::string_view::npos) {
        if (!at_end) {
            // A CR at the very end may still be followed by its LF.
            if (scanned) *scanned = data.size() > text_start ? data.size() - 1 : text_start;
            return false;
        }
        record->text = data.substr(text_start);
        record->length = data.size();
        record->cut = true;
        return true;
    }
    record->text = data.substr(text_start, end - text_start);
    // An empty text can only be a record's own CR LF right after its header.
    if (end > text_start) {
        switch (header_at(data.substr(end), data_end_kind)) {
            case header_state::present:
                record->length = end;
                record->cut = true;
                return true;
            case header_state::undecided:
                if (!at_end) {
                    if (scanned) *scanned = end;
                    return false;
                }
                break;
            case header_state::absent:
                break;
        }
    }
    record->length = end + CRLF.size();
    return true;
}

}  // namespace plog
