/*
 * Checks loadTokenFile, which returns the token kept in a file and makes the file with a new token
 * when there is none. The first argument is the name of the setting and serves as the start of
 * each error. The tests vary the content and the mode of one file in a temporary folder, and cover
 * making it, reading it and refusing it.
 */
#include "service/token_file.hpp"

#include <filesystem>
#include <regex>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/files/files.hpp"
#include "support/captured_log.hpp"
#include "support/temp_dir.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

class TokenFileTest : public ::testing::Test {
protected:
    std::string path(const std::string& name = "admin.token") const { return (dir.path() / name).string(); }

    // The mode is set after the write and replaces all permission bits, so the result does not
    // depend on the mode the write gave the file.
    void writeToken(const std::string& text, fs::perms mode) {
        ASSERT_TRUE(writeFileAtomic(path(), text));
        fs::permissions(path(), mode);
    }

    TempDir dir;
};

TEST_F(TokenFileTest, AMissingFileIsMadeForItsOwnerAloneWithoutLoggingTheToken) {
    CapturedServiceLog log;
    auto token = loadTokenFile("admin_token_file", path());
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_TRUE(std::regex_match(*token, std::regex("[0-9a-f]{64}"))) << *token;

    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    // The mask 07777 drops the file type and keeps the special bits along with the permissions, so
    // a stray setuid bit would fail the check too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The file ends in a line feed that the returned token does not have.
    EXPECT_EQ(readFile(path()).value_or(""), *token + "\n");
    EXPECT_NE(log.text().find("lua: admin: token written to " + path() + "\n"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find(*token), std::string::npos);

    // The next start reads it back, and a second file gets a token of its own.
    EXPECT_EQ(loadTokenFile("admin_token_file", path()).value_or(""), *token);
    // If this load failed, value_or would give the first token and the check would fail, so an
    // error cannot pass for a different token.
    EXPECT_NE(loadTokenFile("read_token_file", this->path("read.token")).value_or(*token), *token);
}

TEST_F(TokenFileTest, AFileWrittenByHandIsReadWithoutTheWhiteSpaceAroundIt) {
    writeToken("  s3cret-Token_1\r\n\n", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(loadTokenFile("admin_token_file", path()).value_or(""), "s3cret-Token_1");
    // Mode 0400 is accepted as well: the check concerns the bits of group and others and does not
    // ask for exactly 0600.
    fs::permissions(path(), fs::perms::owner_read);
    EXPECT_EQ(loadTokenFile("admin_token_file", path()).value_or(""), "s3cret-Token_1");
}

TEST_F(TokenFileTest, RefusesFilesOthersCouldReadOrChangeAndFilesWithoutOneToken) {
    using fs::perms;
    const perms own = perms::owner_read | perms::owner_write;
    struct Case {
        const char* what;
        std::string content;
        perms mode;
        std::string error;  // after "admin_token_file: <path>: "
    };
    // Write access alone is enough to refuse a file, as mode 0620 shows. A file that exists but is
    // empty or blank is an error and is not filled with a new token. Trimming works at the ends
    // alone, so the line feed inside "one\ntwo" remains and breaks the one-word rule. 4097 bytes
    // is one more than the limit.
    const std::vector<Case> cases = {
        {"readable by its group", "tok\n", own | perms::group_read,
         "open to its group or others (mode 0640) — make it its owner's alone: chmod 600 " + path()},
        {"readable by everyone", "tok\n", own | perms::group_read | perms::others_read,
         "open to its group or others (mode 0644) — make it its owner's alone: chmod 600 " + path()},
        {"writable by its group", "tok\n", own | perms::group_write,
         "open to its group or others (mode 0620) — make it its owner's alone: chmod 600 " + path()},
        {"empty", "", own, "empty — write a token into it, or remove it to have one made"},
        {"blank", " \n\n", own, "empty — write a token into it, or remove it to have one made"},
        {"two lines", "one\ntwo\n", own,
         "a token is one word of visible ASCII characters, as a client sends it after \"Bearer \""},
        {"not ASCII", "t\xc3\xb6ken\n", own,
         "a token is one word of visible ASCII characters, as a client sends it after \"Bearer \""},
        {"too long", std::string(4097, 'a'), own, "longer than 4096 bytes — a token file holds one token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeToken(c.content, c.mode);
        auto token = loadTokenFile("admin_token_file", path());
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().message(), "admin_token_file: " + path() + ": " + c.error);
    }
}

TEST_F(TokenFileTest, RefusesWhatIsNoFileAndReportsWhatCannotBeMade) {
    // A folder does exist at the path, so it is refused as the wrong kind of file and is not
    // treated as a missing one.
    fs::create_directory(path());
    auto folder = loadTokenFile("read_token_file", path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "read_token_file: " + path() + ": not a regular file");

    // Just the file itself is made, not its parent folder, so a path below a missing folder is an
    // error.
    auto nowhere = loadTokenFile("read_token_file", (dir.path() / "missing" / "read.token").string());
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().message(),
              "read_token_file: create " + (dir.path() / "missing" / "read.token").string() + ": no such file or directory");
}

}  // namespace
}  // namespace kl
