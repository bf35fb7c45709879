#include "versions/semver.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace kl {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isIdentChar(char c) { return isDigit(c) || isLetter(c) || c == '-'; }

bool allDigits(std::string_view s) { return std::all_of(s.begin(), s.end(), isDigit); }

// "0" or a digit run without a leading zero.
bool isNumericIdent(std::string_view s) {
    return !s.empty() && allDigits(s) && (s.size() == 1 || s[0] != '0');
}

// A pre-release identifier: numeric without leading zero, or alphanumeric with at least one non-digit.
bool isPreReleaseIdent(std::string_view s) {
    if (s.empty() || !std::all_of(s.begin(), s.end(), isIdentChar)) return false;
    return !allDigits(s) || isNumericIdent(s);
}

bool isBuildIdent(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isIdentChar); }

// Splits `s` at every '.' and tests each part; an empty part fails the test.
template <class Pred>
bool eachDotPart(std::string_view s, Pred pred) {
    for (;;) {
        const auto dot = s.find('.');
        if (!pred(s.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        s.remove_prefix(dot + 1);
    }
}

bool isCore(std::string_view s) {
    int parts = 0;
    const bool ok = eachDotPart(s, [&](std::string_view p) {
        ++parts;
        return isNumericIdent(p);
    });
    return ok && parts == 3;
}

}  // namespace

bool isValidVersion(std::string_view v) {
    if (v.empty() || v.size() > maxVersionLength) return false;
    // Identifiers never contain '+', so the first '+' starts the build metadata; before it,
    // the first '-' starts the pre-release (the core has no '-').
    std::string_view build;
    if (const auto plus = v.find('+'); plus != std::string_view::npos) {
        build = v.substr(plus + 1);
        if (!eachDotPart(build, isBuildIdent)) return false;
        v = v.substr(0, plus);
    }
    if (const auto dash = v.find('-'); dash != std::string_view::npos) {
        if (!eachDotPart(v.substr(dash + 1), isPreReleaseIdent)) return false;
        v = v.substr(0, dash);
    }
    return isCore(v);
}

Status validVersion(std::string_view v) {
    if (isValidVersion(v)) return {};
    return failf("{} is not a valid semver version", quote(v));
}

}  // namespace kl
