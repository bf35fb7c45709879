/*
 * Parses YAML and RFC 3339 timestamps, formats RFC 3339 text and reads the current time. Both
 * parsers move a Cursor over the text to fill Fields, then build checks the ranges and turns the
 * local date and time into UTC seconds, keeping the offset beside them. Formatting goes the other
 * way, adding the offset back before splitting days from seconds. The calendar arithmetic counts
 * years from March, which puts the leap day at the end of a year.
 */
#include "common/timestamp.hpp"

#include <chrono>

#include <fmt/format.h>

namespace kl {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (valid for any year).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February belong to the previous March-based year.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years: year -1 falls in era -1
    // with yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March to July is 153 days over five months, and the same pattern repeats from August. March
    // 1 gives day 0 and January 1 gives (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 moves day zero from 0000-03-01 to
    // 1970-01-01. For that date, era 4 gives 584388 and doe is 135080, which sum to 719468, so the
    // result is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. On the era's last day, 146096 - 100 + 4 - 1
    // = 145999, which gives year 399; without the corrections it would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula: day 305 gives 9, December, and day 306 gives 10, January.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be within 1 to 12, since it indexes the table.
    return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A small cursor over the text; every read either consumes what it matched or fails.
class Cursor {
public:
    explicit Cursor(std::string_view s) : s_(s) {}

    bool atEnd() const { return pos_ == s_.size(); }
    char peek() const { return atEnd() ? '\0' : s_[pos_]; }
    bool take(char c) {
        if (atEnd() || s_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    // Between min and max digits as a number.
    bool digits(int min, int max, int& out) {
        int n = 0;
        out = 0;
        // Stopping at max leaves further digits for the next read, and callers ask for at most
        // four, so out cannot overflow. On failure the digits stay consumed, which is why the
        // parsers give up at once.
        while (n < max && !atEnd() && isDigit(s_[pos_])) {
            out = out * 10 + (s_[pos_++] - '0');
            ++n;
        }
        return n >= min;
    }
    // Digits of a fraction of a second, kept to nanoseconds (further digits are dropped).
    bool fraction(bool needDigit, std::int32_t& nanos) {
        int n = 0;
        nanos = 0;
        while (!atEnd() && isDigit(s_[pos_])) {
            if (n < 9) nanos = nanos * 10 + (s_[pos_] - '0');
            ++pos_;
            ++n;
        }
        // Scales a short fraction up to nanoseconds: ".25" reads 25, and seven more factors of ten
        // make 250000000.
        for (int i = n; i < 9; ++i) nanos *= 10;
        return n > 0 || !needDigit;
    }
    void skipBlanks() {
        while (!atEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    }
    bool blanks() {
        std::size_t start = pos_;
        skipBlanks();
        return pos_ > start;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::int32_t nanos = 0;
    std::int32_t offsetSeconds = 0;
};

std::optional<Timestamp> build(const Fields& f) {
    // The month is checked before daysInMonth is called, because || stops at the first true test.
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > daysInMonth(f.year, f.month)) return std::nullopt;
    // Second 60 is refused, so a leap second such as 23:59:60 does not parse.
    if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
    const std::int64_t days = daysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
    const std::int64_t local = days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
    // Local time less the offset is UTC: 12:00 at +05:30 is stored as 06:30.
    return Timestamp{local - f.offsetSeconds, f.nanos, f.offsetSeconds};
}

// A UTC offset after its sign: YAML allows "+5", "-05" and "+05:30"; RFC 3339 wants "+05:30".
bool offset(Cursor& c, bool strict, std::int32_t& out) {
    // The sign is noted before take consumes it.
    const bool negative = c.peek() == '-';
    if (!c.take('+') && !c.take('-')) return false;
    int h = 0, m = 0;
    if (!c.digits(strict ? 2 : 1, 2, h) || h > 23) return false;
    if (c.take(':')) {
        if (!c.digits(2, 2, m) || m > 59) return false;
    } else if (strict) {
        return false;
    }
    // The sign covers hours and minutes together, so -05:30 gives -19800 seconds.
    out = (h * 3600 + m * 60) * (negative ? -1 : 1);
    return true;
}

}  // namespace

std::optional<Timestamp> parseYamlTimestamp(std::string_view text) {
    Cursor c(text);
    Fields f;
    if (!c.digits(4, 4, f.year) || !c.take('-') || !c.digits(1, 2, f.month) || !c.take('-') || !c.digits(1, 2, f.day)) {
        return std::nullopt;
    }
    if (c.atEnd()) {
        // A date alone must be written in full: 2024-01-02.
        if (text.size() != 10) return std::nullopt;
        return build(f);
    }
    if (!c.take('T') && !c.take('t') && !c.blanks()) return std::nullopt;
    // With a time present, the month, day and hour may have one digit, so "2024-1-2 3:04:05" is
    // accepted.
    if (!c.digits(1, 2, f.hour) || !c.take(':') || !c.digits(2, 2, f.minute) || !c.take(':') ||
        !c.digits(2, 2, f.second)) {
        return std::nullopt;
    }
    // A point with no digits after it is accepted here and leaves nanos at 0.
    if (c.take('.') && !c.fraction(false, f.nanos)) return std::nullopt;
    c.skipBlanks();
    if (c.take('Z')) {
        f.offsetSeconds = 0;
    } else if (!c.atEnd() && !offset(c, false, f.offsetSeconds)) {
        return std::nullopt;
    }
    if (!c.atEnd()) return std::nullopt;
    return build(f);
}

std::optional<Timestamp> parseRfc3339(std::string_view text) {
    Cursor c(text);
    Fields f;
    if (!c.digits(4, 4, f.year) || !c.take('-') || !c.digits(2, 2, f.month) || !c.take('-') || !c.digits(2, 2, f.day)) {
        return std::nullopt;
    }
    if (!c.take('T') && !c.take('t')) return std::nullopt;
    if (!c.digits(2, 2, f.hour) || !c.take(':') || !c.digits(2, 2, f.minute) || !c.take(':') ||
        !c.digits(2, 2, f.second)) {
        return std::nullopt;
    }
    // At least one digit must follow the point, unlike in the YAML form.
    if (c.take('.') && !c.fraction(true, f.nanos)) return std::nullopt;
    if (c.take('Z') || c.take('z')) {
        // A zone is required: text ending after the seconds fails in offset.
        f.offsetSeconds = 0;
    } else if (!offset(c, true, f.offsetSeconds)) {
        return std::nullopt;
    }
    if (!c.atEnd()) return std::nullopt;
    return build(f);
}

std::string formatRfc3339(const Timestamp& t) {
    const std::int64_t local = t.unixSeconds + t.offsetSeconds;
    std::int64_t days = local / 86400;
    std::int64_t secs = local % 86400;
    // Division truncates toward zero, so times before 1970 need this step. Local second -1 gives
    // day 0 and -1 seconds, corrected to day -1 and 86399, which is 1969-12-31T23:59:59.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    const Civil d = civilFromDays(days);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", d.year, d.month, d.day, secs / 3600,
                                  secs / 60 % 60, secs % 60);
    if (t.nanos != 0) {
        // Padding to nine digits keeps the leading zeros: 5000000 becomes "005000000" and is
        // trimmed to "005". Nonzero nanos ensure that the trimming stops.
        std::string frac = fmt::format("{:09}", t.nanos);
        while (frac.back() == '0') frac.pop_back();
        out += '.';
        out += frac;
    }
    if (t.offsetSeconds == 0) {
        out += 'Z';
    } else {
        // The sign is written separately because an offset of -1800 has zero whole hours and would
        // lose it; it comes out as -00:30.
        const int off = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
        out += fmt::format("{}{:02}:{:02}", t.offsetSeconds < 0 ? '-' : '+', off / 3600, off / 60 % 60);
    }
    return out;
}

Timestamp nowUtcSeconds() {
    const auto now = std::chrono::system_clock::now();
    // Zero nanos and offset make formatRfc3339 write this without a fraction and with "Z".
    return Timestamp{std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count(), 0, 0};
}

}  // namespace kl
