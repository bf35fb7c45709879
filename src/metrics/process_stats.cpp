/*
 * Turns text from /proc into the figures of ProcessStats. readProcessStats reads three files in
 * turn and hands each to its parser, which works on text alone and so can run without /proc. The
 * parsers share splitBlanks and toNumber, and the first file that can't be read or parsed ends the
 * whole reading with its error. The raw ticks and pages become seconds and bytes only at the end,
 * once every parser has succeeded.
 */
#include "metrics/process_stats.hpp"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/files/files.hpp"

namespace kl {

namespace {

// Accepts only text that is a decimal number from end to end: an empty text, a sign, a trailing
// character ("12k") or a value beyond 64 bits gives none.
std::optional<std::uint64_t> toNumber(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The words are views into `text`, so the buffer behind it must outlive them. Runs of blanks count
// as one separator and never give an empty word.
std::vector<std::string_view> splitBlanks(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n')) ++pos;
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t' && text[pos] != '\n') ++pos;
        if (pos > start) words.push_back(text.substr(start, pos - start));
    }
    return words;
}

// Counts by listing the folder. A folder that can't be opened gives 0 instead of an error, so this
// figure alone never fails readProcessStats.
std::uint64_t openDescriptors() {
    std::error_code ec;
    std::uint64_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++count;
    // The listing holds one descriptor of its own while it runs.
    return count > 0 ? count - 1 : 0;
}

}  // namespace

Result<ProcStat> parseProcStat(std::string_view text) {
    // The command name, in parentheses, may hold blanks and parentheses itself: the fields
    // that follow start after the last ")".
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) return fail("stat: no command name");
    const std::vector<std::string_view> f = splitBlanks(text.substr(close + 1));
    // f[0] is field 3 (state): field n is f[n - 3].
    constexpr std::size_t utime = 14 - 3, stime = 15 - 3, start = 22 - 3, rss = 24 - 3;
    // rss is the highest index used, so this one check covers all four: at least 22 words must
    // follow the name.
    if (f.size() <= rss) return fail("stat: too few fields");
    auto u = toNumber(f[utime]);
    auto s = toNumber(f[stime]);
    auto st = toNumber(f[start]);
    auto r = toNumber(f[rss]);
    if (!u || !s || !st || !r) return fail("stat: a field is not a number");
    return ProcStat{*u, *s, *st, *r};
}

Result<std::optional<std::uint64_t>> parseMaxOpenFiles(std::string_view limits) {
    constexpr std::string_view label = "Max open files";
    const std::size_t at = limits.find(label);
    if (at == std::string_view::npos) return fail("limits: no \"Max open files\" line");
    std::string_view line = limits.substr(at + label.size());
    // Cut at the line's end, so that a missing value isn't taken from the next line. Without a
    // newline, find gives npos and substr keeps the rest.
    line = line.substr(0, line.find('\n'));
    const std::vector<std::string_view> words = splitBlanks(line);
    if (words.empty()) return fail("limits: \"Max open files\" has no value");
    // A success holding no number, which callers must tell apart from a failure.
    if (words[0] == "unlimited") return std::optional<std::uint64_t>{};
    // The first word is the soft limit: "1024 524288 files" gives 1024.
    auto soft = toNumber(words[0]);
    if (!soft) return fail("limits: \"Max open files\" is not a number");
    return std::optional<std::uint64_t>(*soft);
}

Result<std::uint64_t> parseBootTime(std::string_view stat) {
    for (std::size_t pos = 0; pos < stat.size();) {
        // A last line without a newline ends at the text's end; `pos` then passes the size and the
        // loop stops.
        const std::size_t end = std::min(stat.find('\n', pos), stat.size());
        const std::string_view line = stat.substr(pos, end - pos);
        if (line.starts_with("btime ")) {
            if (auto value = toNumber(line.substr(6))) return *value;
            return fail("stat: btime is not a number");
        }
        pos = end + 1;
    }
    return fail("stat: no btime line");
}

Result<ProcessStats> readProcessStats() {
    auto statText = readFile("/proc/self/stat");
    if (!statText) return fail(statText.error());
    auto stat = parseProcStat(*statText);
    if (!stat) return fail(stat.error());
    auto limitsText = readFile("/proc/self/limits");
    if (!limitsText) return fail(limitsText.error());
    auto maxFds = parseMaxOpenFiles(*limitsText);
    if (!maxFds) return fail(maxFds.error());
    auto systemText = readFile("/proc/stat");
    if (!systemText) return fail(systemText.error());
    auto boot = parseBootTime(*systemText);
    if (!boot) return fail(boot.error());

    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const auto pageBytes = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    ProcessStats p;
    // With 100 ticks a second, 250 user and 50 system ticks give 3.0 seconds; dividing as double
    // keeps the fraction.
    p.cpuSeconds = static_cast<double>(stat->utimeTicks + stat->stimeTicks) / ticks;
    p.residentBytes = stat->rssPages * pageBytes;
    p.openFds = openDescriptors();
    p.maxFds = *maxFds;
    // The start is counted in ticks from boot: boot time 1000 and 550 ticks at 100 a second give
    // 1005.5.
    p.startTimeSeconds = static_cast<double>(*boot) + static_cast<double>(stat->startTicks) / ticks;
    return p;
}

}  // namespace kl
