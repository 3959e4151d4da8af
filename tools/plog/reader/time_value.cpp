/*
 * Reads a typed time into seconds on the local calendar. parse_time_value() tries the forms in
 * turn: fixed words, @EPOCH, relative spans, a clock time, then a date with an optional clock and
 * zone. The smaller readers share a scanner whose cursor each one moves past what it accepted.
 * Absolute instants pass through context.to_local, while fields typed without a zone are taken as
 * local already. The result is written only on success; a refused text sets `problem`.
 */
#include "reader/time_value.h"

#include <ctype.h>
#include <stdint.h>
#include <string.h>

#include <string_view>

namespace plog {
namespace {

constexpr int64_t DAY = 86400;
// Far beyond any record, small enough that sums cannot overflow.
constexpr int64_t RELATIVE_MAX = int64_t(1) << 40;

// 2024 and 2000 are leap years, 1900 is not.
bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table; the caller checks that first.
int days_in_month(int64_t year, int month) {
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

// A cursor over the text, with the small readers the forms are made of.
struct scanner {
    std::string_view text;
    // Never passes text.size(), which keeps the subtraction in digits() from wrapping.
    size_t at = 0;

    bool done() const { return at == text.size(); }
    // The '\0' at the end lets take() fail there without a check of its own.
    char peek() const { return done() ? '\0' : text[at]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++at;
        return true;
    }
    // Exactly `count` digits.
    bool digits(size_t count, int* value) {
        // Either all the digits are consumed or the cursor stays where it was.
        if (text.size() - at < count) return false;
        int v = 0;
        for (size_t i = 0; i < count; ++i) {
            char c = text[at + i];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        at += count;
        *value = v;
        return true;
    }
    // One or more digits, at most up to `max`.
    bool number(int64_t max, int64_t* value) {
        size_t start = at;
        int64_t v = 0;
        // isdigit() is undefined for negative values, which a plain char above 127 can have.
        while (!done() && isdigit(static_cast<unsigned char>(text[at]))) {
            v = v * 10 + (text[at] - '0');
            // Leaves the cursor inside the number; a caller that wants to go on must put it back.
            if (v > max) return false;
            ++at;
        }
        *value = v;
        return at > start;
    }
    void skip_spaces() {
        while (!done() && text[at] == ' ') ++at;
    }
};

constexpr char FORMS[] =
    "a time is YYYY-MM-DD, \"YYYY-MM-DD HH:MM[:SS]\", YYYY-MM-DDTHH:MM[:SS][Z|+HH:MM], "
    "HH:MM[:SS], today, yesterday, tomorrow, now, -2h, -1h30m, \"2h ago\" or @EPOCH";

// Returns false so that a reader can report and leave in one statement.
bool fail(std::string* problem, const std::string& why) {
    *problem = why;
    return false;
}

// HH:MM[:SS][.fraction] into seconds of the day.
bool read_clock(scanner& s, const char* text, int64_t* seconds, std::string* problem) {
    int hour, minute, second = 0;
    if (!s.digits(2, &hour) || !s.take(':') || !s.digits(2, &minute)) {
        return fail(problem, std::string(FORMS) + ", not \"" + text + "\"");
    }
    if (s.take(':')) {
        if (!s.digits(2, &second)) return fail(problem, std::string(FORMS) + ", not \"" + text + "\"");
        // The fraction is read to move past it and then dropped; 14:30:15.250 gives 52215, as
        // 14:30:15 does.
        if (s.take('.') || s.take(',')) {
            int64_t fraction;
            if (!s.number(INT64_MAX / 10, &fraction)) {
                return fail(problem, std::string(FORMS) + ", not \"" + text + "\"");
            }
        }
    }
    // Two digits can still say 24:00 or a leap second's :60; both are refused.
    if (hour > 23 || minute > 59 || second > 59) {
        return fail(problem, std::string("no such time of day: \"") + text + "\"");
    }
    *seconds = hour * 3600 + minute * 60 + second;
    return true;
}

// Z, +HH, +HHMM or +HH:MM: the offset east of UTC in seconds.
bool read_zone(scanner& s, const char* text, int64_t* offset, std::string* problem) {
    if (s.take('Z') || s.take('z')) {
        *offset = 0;
        return true;
    }
    // 0 marks a missing sign, which is an error: the offset needs one.
    int sign = s.take('+') ? 1 : s.take('-') ? -1 : 0;
    int hours, minutes = 0;
    if (sign == 0 || !s.digits(2, &hours)) {
        return fail(problem, std::string(FORMS) + ", not \"" + text + "\"");
    }
    if (!s.done()) {
        // The colon is optional, so +0530 and +05:30 both give 19800.
        s.take(':');
        if (!s.digits(2, &minutes)) return fail(problem, std::string(FORMS) + ", not \"" + text + "\"");
    }
    if (hours > 23 || minutes > 59) return fail(problem, std::string("no such zone offset: \"") + text + "\"");
    *offset = sign * (hours * 3600 + minutes * 60);
    return true;
}

// Gives 0 for an unknown or missing unit, which read_span() takes as a refusal. Unit names are
// lower case only.
int64_t unit_seconds(std::string_view unit) {
    struct unit_name {
        const char* name;
        int64_t seconds;
    };
    static const unit_name UNITS[] = {
        {"s", 1},        {"sec", 1},       {"secs", 1},     {"second", 1},    {"seconds", 1},
        {"m", 60},       {"min", 60},      {"mins", 60},    {"minute", 60},   {"minutes", 60},
        {"h", 3600},     {"hr", 3600},     {"hour", 3600},  {"hours", 3600},  {"d", DAY},
        {"day", DAY},    {"days", DAY},    {"w", 7 * DAY},  {"week", 7 * DAY}, {"weeks", 7 * DAY},
    };
    for (const unit_name& u : UNITS) {
        if (unit == u.name) return u.seconds;
    }
    return 0;
}

// "2h", "1h30m", "1h 30m": a span of seconds; the scanner stops at the end
// or at what is no part of a span (" ago").
bool read_span(scanner& s, int64_t* span) {
    int64_t total = 0;
    bool any = false;
    for (;;) {
        s.skip_spaces();
        size_t start = s.at;
        int64_t count;
        if (!s.number(RELATIVE_MAX, &count)) {
            // A number that is too large has moved the cursor; going back leaves it as unread
            // text, which the caller then refuses.
            s.at = start;
            break;
        }
        s.skip_spaces();
        size_t unit_start = s.at;
        while (!s.done() && isalpha(static_cast<unsigned char>(s.peek()))) ++s.at;
        int64_t unit = unit_seconds(s.text.substr(unit_start, s.at - unit_start));
        if (unit == 0) return false;
        // Dividing the limit first keeps the product below from overflowing.
        if (count > RELATIVE_MAX / unit) return false;
        // "1h30m" adds 3600 and 1800 to 5400.
        total += count * unit;
        if (total > RELATIVE_MAX) return false;
        any = true;
    }
    *span = total;
    return any;
}

// A sign and "ago" exclude each other, and one of them is needed: "-2h" and "2h ago" are the same
// time, "2h" and "-2h ago" are refused. No problem is set, because the text may still be another
// form.
bool read_relative(const char* text, const time_context& context, local_seconds* out) {
    scanner s{text};
    int sign = s.take('-') ? -1 : s.take('+') ? 1 : 0;
    int64_t span;
    if (!read_span(s, &span)) return false;
    s.skip_spaces();
    if (sign == 0) {
        constexpr std::string_view AGO = "ago";
        if (s.text.substr(s.at) != AGO) return false;
        sign = -1;
    } else if (!s.done()) {
        return false;
    }
    *out = context.to_local(context.now) + sign * span;
    return true;
}

}  // namespace

bool parse_time_value(const char* text, const time_context& context, local_seconds* out,
                      std::string* problem) {
    std::string_view word(text);
    local_seconds now = context.to_local(context.now);
    // The second modulo handles times before 1970, where % is negative: for -1 the remainder
    // becomes 86399 and midnight -86400.
    local_seconds midnight = now - ((now % DAY) + DAY) % DAY;
    if (word == "now") return *out = now, true;
    if (word == "today") return *out = midnight, true;
    if (word == "yesterday") return *out = midnight - DAY, true;
    if (word == "tomorrow") return *out = midnight + DAY, true;

    if (word.size() > 1 && word[0] == '@') {
        scanner s{word, 1};
        int sign = s.take('-') ? -1 : 1;
        int64_t seconds;
        // After the seconds comes either the end or a point with a fraction, which is dropped.
        if (!s.number(RELATIVE_MAX, &seconds) || (!s.done() && !s.take('.'))) {
            return fail(problem, std::string(FORMS) + ", not \"" + text + "\"");
        }
        int64_t fraction;
        if (!s.done() && (!s.number(INT64_MAX / 10, &fraction) || !s.done())) {
            return fail(problem, std::string(FORMS) + ", not \"" + text + "\"");
        }
        *out = context.to_local(static_cast<time_t>(sign * seconds));
        return true;
    }

    // Dates and clock times fall through here: the number at their start is followed by '-' or
    // ':', not by a unit.
    if (read_relative(text, context, out)) return true;

    scanner s{word};
    // HH:MM[:SS]: today.
    if (word.size() >= 5 && word[2] == ':') {
        int64_t clock;
        if (!read_clock(s, text, &clock, problem)) return false;
        if (!s.done()) return fail(problem, std::string(FORMS) + ", not \"" + text + "\"");
        *out = midnight + clock;
        return true;
    }

    int year, month, day;
    if (!s.digits(4, &year) || !s.take('-') || !s.digits(2, &month) || !s.take('-') ||
        !s.digits(2, &day)) {
        return fail(problem, std::string(FORMS) + ", not \"" + text + "\"");
    }
    // The month is tested before days_in_month() uses it as an index.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
        return fail(problem, std::string("no such date: \"") + text + "\"");
    }
    int64_t date = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * DAY;
    if (s.done()) return *out = date, true;
    if (!s.take(' ') && !s.take('T') && !s.take('t')) {
        return fail(problem, std::string(FORMS) + ", not \"" + text + "\"");
    }
    int64_t clock;
    if (!read_clock(s, text, &clock, problem)) return false;
    // Without a zone the fields are already on the local calendar and need no conversion.
    if (s.done()) return *out = date + clock, true;
    int64_t offset;
    // 14:30:15+02:00 is 12:30:15 in UTC, so the offset is subtracted before going to local time.
    if (!read_zone(s, text, &offset, problem)) return false;
    if (!s.done()) return fail(problem, std::string(FORMS) + ", not \"" + text + "\"");
    // Fields of a zone other than the local one: through UTC.
    *out = context.to_local(static_cast<time_t>(date + clock - offset));
    return true;
}

}  // namespace plog
