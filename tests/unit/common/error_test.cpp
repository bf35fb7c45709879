/*
 * Checks that errors gain context without losing their origin: each wrap puts its text and a colon
 * in front, while the cause, a sentinel's identity and the errno can still be reached from the
 * outermost error.
 */
#include "common/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace kl {
namespace {

TEST(Error, WrapPrefixesContextAndKeepsCause) {
    Error cause("file missing");
    Error outer = cause.wrap("read script").wrap("start");
    EXPECT_EQ(outer.message(), "start: read script: file missing");
    ASSERT_NE(outer.cause(), nullptr);
    EXPECT_EQ(outer.cause()->message(), "read script: file missing");
}

TEST(Error, SentinelsAreRecognisedByIdentityThroughWraps) {
    const Error noVersions = Error::sentinel("no versions.yml");
    const Error lookalike("no versions.yml");
    // Same text but a separate sentinel: if is() compared messages instead of identity, this one
    // and the lookalike would wrongly match.
    const Error other = Error::sentinel("no versions.yml");

    Error wrapped = noVersions.wrap("load versions").wrap("discover");
    EXPECT_TRUE(wrapped.is(noVersions));
    EXPECT_FALSE(wrapped.is(other));
    EXPECT_FALSE(lookalike.is(noVersions));
    EXPECT_FALSE(noVersions.is(lookalike));
}

TEST(Error, ErrnoSurvivesWrapping) {
    Error e = Error::fromErrno("open", "/x/config.yml", ENOENT).wrap("config.yml");
    EXPECT_EQ(e.message(), "config.yml: open /x/config.yml: no such file or directory");
    EXPECT_TRUE(e.isNotFound());
    EXPECT_FALSE(Error("plain").isNotFound());
}

}  // namespace
}  // namespace kl
