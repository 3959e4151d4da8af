/*
 * Converts record times between text, a count of seconds on the local calendar, and real instants.
 * Header texts and file-name stamps pass through one format check and then one field-to-seconds
 * conversion, which system times broken down by localtime_r also use. Printing goes the other way:
 * the count is split into day and time of day, and the day is turned back into a date. Only the
 * conversions from system time and to an instant consult the time zone. Two small caches, one for
 * the UTC offset and one for the formatted date, serve runs of neighbouring times.
 */
#include "reader/record_time.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "reader/record_parse.h"

namespace plog {
namespace {

local_seconds from_fields(int year, int month, int day, int hour, int minute, int second) {
    return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           hour * 3600 + minute * 60 + second;
}

// Does no checking of its own: a non-digit or a short text would give a wrong number or a read
// past the end, so callers check the shape first.
int digits(std::string_view text, size_t at, size_t count) {
    int value = 0;
    for (size_t i = 0; i < count; ++i) value = value * 10 + (text[at + i] - '0');
    return value;
}

// `value` as `count` decimal digits, leading zeros included.
void put_digits(char* out, unsigned value, size_t count) {
    // Filled from the right, so a value too large for `count` silently loses its leading digits.
    for (size_t i = count; i > 0; --i) {
        out[i - 1] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// The last answer of instant_of(), for its half hour of wall-clock time.
struct offset_cache {
    bool valid = false;
    int64_t slot = 0;
    int32_t offset = 0;
};
offset_cache cached_offset;

constexpr int64_t SLOT_SECONDS = 1800;

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The offset from UTC at wall-clock time `t`, from the C library.
int32_t offset_at(local_seconds t) {
    time_t as_utc = static_cast<time_t>(t);
    struct tm fields;
    if (!gmtime_r(&as_utc, &fields)) return 0;
    // A negative value leaves it to mktime to decide whether summer time applies.
    fields.tm_isdst = -1;
    // -1 is also a real answer, the second before the epoch, so errno has to tell it from a
    // failure.
    errno = 0;
    time_t instant = mktime(&fields);
    if (instant == static_cast<time_t>(-1) && errno != 0) return 0;
    return static_cast<int32_t>(t - static_cast<int64_t>(instant));
}

}  // namespace

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end: 1970-01-01 belongs to year
    // 1969.
    y -= m <= 2;
    // Rounds down for negative years too: -1 gives era -1 with year 399 inside it, so `yoe` stays
    // within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0: 1 March gives 0, 1 April 31, 1 January 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For that last date, 4 * 146097 + 135080 - 719468 is 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

const char* time_source_name(time_source source) {
    switch (source) {
        case time_source::header: return "header";
        case time_source::earlier_header: return "earlier_header";
        case time_source::file_name: return "file_name";
        case time_source::modified: return "modified";
        case time_source::arrival: return "arrival";
    }
    return "header";
}

bool read_time_text(std::string_view text, local_seconds* out) {
    if (!is_time_text(text)) return false;
    *out = checked_time_text_seconds(text);
    return true;
}

local_seconds checked_time_text_seconds(std::string_view text) {
    return from_fields(digits(text, 0, 4), digits(text, 5, 2), digits(text, 8, 2),
                       digits(text, 11, 2), digits(text, 14, 2), digits(text, 17, 2));
}

bool read_name_stamp(std::string_view name, local_seconds* out) {
    constexpr std::string_view SUFFIX(korvane::RECORD_NAME_SUFFIX,
                                      korvane::RECORD_NAME_SUFFIX_LENGTH);
    constexpr size_t STAMP_LENGTH = korvane::NAME_STAMP_LENGTH;
    if (name.size() < STAMP_LENGTH + SUFFIX.size() ||
        name.substr(name.size() - SUFFIX.size()) != SUFFIX) {
        return false;
    }
    size_t at = name.size() - SUFFIX.size() - STAMP_LENGTH;
    // The stamp must be the whole name before the suffix or follow a separator, so the tail of a
    // longer word is not taken for one.
    if (at > 0 && name[at - 1] != korvane::NAME_STAMP_SEPARATOR) return false;
    std::string_view stamp = name.substr(at, STAMP_LENGTH);
    if (stamp[10] != '_') return false;
    // Rewritten into the header's shape, so that one check covers both.
    char text[TIME_TEXT_LENGTH + 1];
    // The precisions bound each read, as `stamp` has no terminator of its own. "2024-03-05_142530"
    // becomes "2024-03-05 14:25:30".
    int n = snprintf(text, sizeof text, "%.10s %.2s:%.2s:%.2s", stamp.data(), stamp.data() + 11,
                     stamp.data() + 13, stamp.data() + 15);
    if (n != static_cast<int>(TIME_TEXT_LENGTH)) return false;
    for (size_t i : {11, 12, 13, 14, 15, 16}) {
        if (stamp[i] < '0' || stamp[i] > '9') return false;
    }
    return read_time_text(std::string_view(text, TIME_TEXT_LENGTH), out);
}

int64_t instant_of(local_seconds t, int32_t* offset) {
    // Floored, so that times before 1970 get half hours of their own: -1 falls in slot -1, not in
    // slot 0 with +1.
    int64_t slot = floor_div(t, SLOT_SECONDS);
    if (!cached_offset.valid || cached_offset.slot != slot) {
        cached_offset = {true, slot, offset_at(t)};
    }
    *offset = cached_offset.offset;
    // At two hours ahead of UTC, wall-clock 43200 less offset 7200 is instant 36000.
    return t - cached_offset.offset;
}

void forget_utc_offsets() { cached_offset.valid = false; }

local_seconds to_local_seconds(time_t t) {
    struct tm fields;
    // When the C library cannot break the time down, it is kept as it is, which amounts to reading
    // it as UTC.
    if (!localtime_r(&t, &fields)) return static_cast<local_seconds>(t);
    return from_fields(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                       fields.tm_min, fields.tm_sec);
}

namespace {

// The civil date of `days` since 1970-01-01 (the inverse of days_from_civil).
struct civil_date {
    int64_t year;
    unsigned month, day;
};

civil_date civil_from_days(int64_t days) {
    int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365, so the last day of a leap year does not
    // spill into the next.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February go back to the following calendar year: day 0 gives `yoe` 369 in era 4,
    // month 1, hence 1970.
    return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// The date part of the last day formatted: records come in time order, so
// most share the day of the one before.
struct date_cache {
    bool valid = false;
    int64_t days = 0;
    char text[10];
};
thread_local date_cache cached_date;

// "YYYY-MM-DD" of `days` since 1970-01-01 at `out`; false when the year
// has not four digits.
bool format_date(int64_t days, char* out) {
    civil_date date = civil_from_days(days);
    // Checked before anything is written, since put_digits would cut year 10000 down to "0000".
    if (date.year < 0 || date.year > 9999) return false;
    put_digits(out, static_cast<unsigned>(date.year), 4);
    out[4] = '-';
    put_digits(out + 5, date.month, 2);
    out[7] = '-';
    put_digits(out + 8, date.day, 2);
    return true;
}

size_t format_outside_years(int64_t days, int hour, int minute, int second, char* out) {
    civil_date date = civil_from_days(days);
    int n = snprintf(out, LOCAL_TIME_TEXT_MAX, "%04lld-%02u-%02u %02d:%02d:%02d",
                     static_cast<long long>(date.year), date.month, date.day, hour, minute, second);
    // snprintf returns the length it wanted, not what it stored; the fallback keeps the returned
    // length within the buffer.
    if (n < 0 || static_cast<size_t>(n) >= LOCAL_TIME_TEXT_MAX) n = snprintf(out, 2, "?");
    return static_cast<size_t>(n);
}

}  // namespace

size_t format_local_seconds(local_seconds t, char* out) {
    // Rounds down, so the seconds left over are never negative: -1 is day -1 with 86399 seconds,
    // 1969-12-31 23:59:59.
    int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    int64_t seconds = t - days * 86400;
    const int hour = static_cast<int>(seconds / 3600), minute = static_cast<int>(seconds / 60 % 60),
              second = static_cast<int>(seconds % 60);
    date_cache& date = cached_date;
    if (!date.valid || date.days != days) {
        if (!format_date(days, date.text)) {
            // Outside years 0 to 9999: rare, and left to snprintf.
            date.valid = false;
            return format_outside_years(days, hour, minute, second, out);
        }
        date.valid = true;
        date.days = days;
    }
    // Digits by hand: this runs once per printed record, snprintf is slow.
    memcpy(out, date.text, sizeof date.text);
    out[10] = ' ';
    put_digits(out + 11, static_cast<unsigned>(hour), 2);
    out[13] = ':';
    put_digits(out + 14, static_cast<unsigned>(minute), 2);
    out[16] = ':';
    put_digits(out + 17, static_cast<unsigned>(second), 2);
    // No terminator is written on this path, so callers must go by the returned length.
    return TIME_TEXT_LENGTH;
}

std::string format_local_seconds(local_seconds t) {
    char text[LOCAL_TIME_TEXT_MAX];
    return std::string(text, format_local_seconds(t, text));
}

}  // namespace plog
