// versions.yml over arbitrary bytes: a document that validates must be written and read back as
// itself.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "versions/versions_doc.hpp"

namespace {

using namespace kl;

// Walks both in step and compares key names and their order, not the values. The size check comes
// first because the loop tests only ia against its end.
bool sameKeys(const yaml::ExtraKeys& a, const yaml::ExtraKeys& b) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia->first != ib->first) return false;
    }
    return true;
}

bool sameEntry(const VersionEntry& a, const VersionEntry& b) {
    return a.version == b.version && a.installedAt == b.installedAt && a.source == b.source && a.sha256 == b.sha256 &&
           a.protocol == b.protocol && sameKeys(a.extra, b.extra);
}

bool sameDoc(const VersionsDoc& a, const VersionsDoc& b) {
    // Equal sizes are settled here, before the loop indexes both lists by a's count; entries must
    // match in order.
    if (a.active != b.active || a.versions.size() != b.versions.size() || !sameKeys(a.extra, b.extra)) return false;
    for (std::size_t i = 0; i < a.versions.size(); ++i) {
        if (!sameEntry(a.versions[i], b.versions[i])) return false;
    }
    return true;
}

// Text that parseVersions refuses ends the check without failure.
void checkRoundTrip(std::string_view text) {
    auto doc = parseVersions(text);
    if (!doc) return;
    const std::string written = versionsYaml(*doc);
    auto again = parseVersions(written);
    // FUZZ_CHECK reports just the failed condition before aborting, so the parser's reason is
    // printed first.
    if (!again) std::fprintf(stderr, "written document refused: %s\n", again.error().message().c_str());
    FUZZ_CHECK(again);
    FUZZ_CHECK(sameDoc(*doc, *again));
    // Comparing the texts also catches differences in what sameDoc passes over, as far as the
    // writer puts them in the text.
    FUZZ_CHECK(versionsYaml(*again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkRoundTrip(text);
    return 0;
}
