// Folder creation keeps its permissions whatever the process umask allows.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/files/files.hpp"
#include "support/temp_dir.hpp"

namespace kl {
namespace {

TEST(Files, MakeFoldersGivesEveryNewLevel0755AndRefusesAFileInTheWay) {
    TempDir dir;
    // Under this umask a folder requested with 0777 would end up as 0775, so group write would
    // show in the check below.
    const mode_t previous = ::umask(002);
    const Status made = makeFolders(dir.path() / "a" / "b");
    ::umask(previous);
    // Checked after the umask is restored, because the umask belongs to the whole process and a
    // failed assertion leaves the test at once.
    ASSERT_TRUE(made) << made.error().message();
    for (const auto& level : {dir.path() / "a", dir.path() / "a" / "b"}) {
        struct stat info {};
        ASSERT_EQ(::stat(level.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0755u) << level;
    }
    EXPECT_TRUE(makeFolders(dir.path() / "a" / "b"));  // already there

    ASSERT_TRUE(writeFileAtomic(dir.path() / "plain", "x"));
    // A file is refused both as the folder itself and as a parent on the way to it.
    EXPECT_FALSE(makeFolders(dir.path() / "plain"));
    EXPECT_FALSE(makeFolders(dir.path() / "plain" / "below"));
}

}  // namespace
}  // namespace kl
