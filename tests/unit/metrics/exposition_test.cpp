// The exposition writer read back by a strict reader of the format: escaping of label values and
// HELP texts, histograms with their buckets, and the reader's own strictness, without which a
// passing read would prove little.

#include <chrono>

#include <gtest/gtest.h>

#include "metrics/duration_histogram.hpp"
#include "metrics/exposition.hpp"
#include "support/exposition_parser.hpp"

namespace kl {
namespace {

using namespace std::chrono_literals;
using test::parseExposition;

// Each value goes through the writer and then the reader, so a case passes only if the two agree
// on the escaping. The results differ from the input only where the bytes are not valid UTF-8: the
// lone \xff and the cut-off \xC3 each come back as U+FFFD, the bytes EF BF BD.
TEST(Exposition, LabelValuesComeBackAsTheyWereOrAsValidUtf8) {
    struct Case {
        std::string value;
        std::string readBack;
    };
    // In the raw-string case the value is a backslash followed by the letter n. A writer that left
    // the backslash unescaped would have it read back as a line feed.
    const Case cases[] = {
        {"plain", "plain"},
        {R"(back\slash)", R"(back\slash)"},
        {R"(say "hi")", R"(say "hi")"},
        {"two\nlines", "two\nlines"},
        {"tab\tand ünïcødé", "tab\tand ünïcødé"},
        {"stray \xff byte", "stray \xEF\xBF\xBD byte"},
        {"cut \xC3", "cut \xEF\xBF\xBD"},
        {R"(\n is not a line feed)", R"(\n is not a line feed)"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string out;
        ExpositionWriter w(out);
        w.family("x_total", "counter", "A help text with a \\ and a\nline feed.");
        w.sample("x_total", {{"logic", c.value}, {"kind", "handler"}}, 7);
        auto parsed = parseExposition(out);
        ASSERT_TRUE(parsed) << parsed.error() << "\n" << out;
        EXPECT_EQ(parsed->value("x_total", {{"logic", c.readBack}, {"kind", "handler"}}), 7) << out;
        // Unlike label values, the help text is compared in its escaped form: two backslashes, and
        // a backslash with an n in place of the line feed.
        EXPECT_EQ(parsed->families.at("x_total").help, "A help text with a \\\\ and a\\nline feed.");
    }
}

TEST(Exposition, AHistogramHasCumulativeBucketsAtTheirBoundsASumAndACount) {
    DurationHistogram h;
    // On a bound counts into that bound's bucket; just above it, into the next.
    for (std::chrono::nanoseconds d : {0ns, 100000ns, 100001ns, 1000000ns, 3000000ns}) h.observe(d);
    // 10s lies on a bound and still counts there, while 11s and 3600s are above it and show up
    // only in +Inf. That takes the cumulative counts from 5 to 6 at "10" and to 8 at "+Inf".
    for (std::chrono::seconds d : {10s, 11s, 3600s}) h.observe(d);
    std::string out;
    ExpositionWriter w(out);
    w.family("d_seconds", "histogram", "Durations.");
    const MetricLabel labels[] = {{"logic", "a"}};
    w.histogram("d_seconds", labels, h.snapshot());
    auto parsed = parseExposition(out);
    ASSERT_TRUE(parsed) << parsed.error() << "\n" << out;
    // The bound is passed as label text, so these expectations also fix how bounds are spelled,
    // for example 0.00025 and not an exponent form.
    auto bucket = [&](const char* le) { return parsed->value("d_seconds_bucket", {{"logic", "a"}, {"le", le}}); };
    EXPECT_EQ(bucket("0.0001"), 2);
    EXPECT_EQ(bucket("0.00025"), 3);
    EXPECT_EQ(bucket("0.001"), 4);
    EXPECT_EQ(bucket("0.005"), 5);
    EXPECT_EQ(bucket("5"), 5);
    EXPECT_EQ(bucket("10"), 6);
    EXPECT_EQ(bucket("+Inf"), 8);
    EXPECT_EQ(parsed->value("d_seconds_count", {{"logic", "a"}}), 8);
    // The terms are 3600s, 10s + 11s, 1ms + 3ms, and 100000ns + 100001ns. The sum is a
    // floating-point number of seconds, hence the tolerance.
    EXPECT_NEAR(parsed->value("d_seconds_sum", {{"logic", "a"}}), 3600 + 21 + 0.004 + 0.0002 + 0.000000001, 1e-6);
}

TEST(Exposition, TheStrictReaderRefusesWhatTheFormatDoesNotAllow) {
    const std::string ok = "# HELP a_total Help.\n# TYPE a_total counter\na_total{x=\"1\"} 1\n";
    // A well-formed text must pass first, or a reader that refused everything would satisfy all
    // the cases below.
    ASSERT_TRUE(parseExposition(ok)) << parseExposition(ok).error();
    struct Case {
        const char* why;
        std::string text;
    };
    // Each text should break just the rule it names. In the falling histogram, for instance, +Inf
    // and the count are both 1, so only the drop from 2 to 1 can be the reason for refusal.
    const Case cases[] = {
        {"no final line feed", "a 1"},
        {"unknown escape in a label value", "a{x=\"\\t\"} 1\n"},
        {"unterminated label value", "a{x=\"1} 1\n"},
        {"label value not UTF-8", "a{x=\"\xff\"} 1\n"},
        {"bad metric name", "1a 1\n"},
        {"reserved label name", "a{__x=\"1\"} 1\n"},
        {"label twice", "a{x=\"1\",x=\"2\"} 1\n"},
        {"value not a number", "a one\n"},
        {"series twice", "a{x=\"1\"} 1\na{x=\"1\"} 2\n"},
        {"family in two places", "a 1\nb 1\na{x=\"1\"} 1\n"},
        {"TYPE after samples", "a 1\n# TYPE a gauge\n"},
        {"second HELP", "# HELP a x\n# HELP a y\n"},
        {"unknown type", "# TYPE a meter\n"},
        {"negative counter", "# TYPE a counter\na -1\n"},
        {"bad escape in HELP", "# HELP a \\q\n"},
        {"histogram without +Inf", "# TYPE h histogram\nh_bucket{le=\"1\"} 1\nh_sum 1\nh_count 1\n"},
        {"histogram buckets falling",
         "# TYPE h histogram\nh_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} 1\nh_sum 1\nh_count 1\n"},
        {"histogram +Inf differs from count", "# TYPE h histogram\nh_bucket{le=\"+Inf\"} 2\nh_sum 1\nh_count 1\n"},
        {"histogram without sum", "# TYPE h histogram\nh_bucket{le=\"+Inf\"} 1\nh_count 1\n"},
    };
    for (const Case& c : cases) EXPECT_FALSE(parseExposition(c.text)) << c.why;
}

}  // namespace
}  // namespace kl
