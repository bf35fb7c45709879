/*
 * Parses one summary line into a LoadSummary, checking for a reported error first, then the
 * required numbers, then losses, so that a returned summary stands for a complete run.
 */
#include "load_summary.hpp"

#include "common/json_reader.hpp"

namespace kl::bench {

namespace {

Result<double> numberField(const JsonValue& object, std::string_view key) {
    auto member = findMember(object, key);
    if (!member) return failf("no \"{}\"", key);
    return readNumber(*member, key);
}

}  // namespace

Result<LoadSummary> parseLoadSummary(std::string_view line) {
    JsonParser parser;
    auto doc = parser.parse(line);
    if (!doc) return wrapped("load summary", doc.error());
    if (!doc->isObject()) return fail("load summary: not an object");

    // Looked at before the figures, so a failed run gives its own reason instead of a complaint
    // about a missing number. An empty text counts as no error.
    if (auto error = findMember(*doc, "error")) {
        auto text = readString(*error, "error");
        if (text && !text->empty()) return failf("load run: {}", *text);
    }
    LoadSummary s;
    struct Field {
        std::string_view key;
        double* target;
    };
    double lost = 0;
    for (const Field& f : {Field{"sent_per_sec", &s.envelopesPerSec}, Field{"replies_per_sec", &s.publishesPerSec},
                           Field{"p50_us", &s.p50Us}, Field{"p99_us", &s.p99Us}, Field{"lost", &lost}}) {
        auto value = numberField(*doc, f.key);
        if (!value) return wrapped("load summary", value.error());
        *f.target = *value;
    }
    s.lost = static_cast<std::int64_t>(lost);
    // Latencies and rates of a run with missing answers are not passed on; in a returned summary
    // lost is 0.
    if (s.lost != 0) return failf("load run: {} answers lost", s.lost);
    return s;
}

}  // namespace kl::bench
