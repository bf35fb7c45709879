// Writes that a full disk cannot half-do: a file replaced whole, a line appended whole, a folder
// that appears whole. The full disk is a real one, a small tmpfs (support/small_disk.hpp).

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/files/files.hpp"
#include "common/files/line_append.hpp"
#include "common/files/whole_folders.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;
using test::SmallDisk;

// Holds 65536 bytes, so the 10000-byte writes below would fit on an empty disk; they fail because
// of fill(), not because of their size.
constexpr std::size_t diskBytes = 64 * 1024;
const std::string noSpace = ": no space left on device";

// Hidden entries are listed too, so a leftover temporary file or build folder shows up. The set
// makes the comparison independent of the order in which the directory is read.
std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
    return out;
}

// An unreadable file becomes the text "<missing>", which no test here writes, so a lost file shows
// as a plain mismatch instead of an access to an absent value.
std::string read(const fs::path& path) { return readFile(path).value_or("<missing>"); }

TEST(DurableWrites, AFullDiskLeavesTheOldFileAndNoTemporaryOne) {
    SmallDisk disk(diskBytes);
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    const fs::path path = disk.path() / "config.yml";
    ASSERT_TRUE(writeFileAtomic(path, "old\n"));
    disk.fill();
    // Taken after fill(), so whatever fill() itself leaves in the folder is part of the expected
    // listing and only traces of the failed write can make a difference.
    const std::set<std::string> before = names(disk.path());

    Status written = writeFileAtomic(path, std::string(10000, 'n'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "write " + path.string() + noSpace);
    EXPECT_EQ(read(path), "old\n");
    EXPECT_EQ(names(disk.path()), before);

    // Writing the same path again with room to spare shows that the failed attempt left nothing
    // behind that blocks a later one.
    disk.free();
    ASSERT_TRUE(writeFileAtomic(path, "new\n"));
    EXPECT_EQ(read(path), "new\n");
}

// A line that runs into a page the full disk cannot give is cut by the system; it is taken back,
// so the line after it starts clean.
TEST(DurableWrites, ALineCutByAFullDiskIsTakenBack) {
    SmallDisk disk(diskBytes);
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    const fs::path path = disk.path() / "history.jsonl";
    // 4001 bytes with the newline. With pages of 4096 bytes, 95 bytes stay free in the page
    // already held, so the 201-byte line below gets its start written and then runs out of space.
    const std::string first = std::string(4000, 'a') + "\n";  // most of one page
    ASSERT_TRUE(appendLine(path, first));
    disk.fill();

    auto cut = appendLine(path, std::string(200, 'b') + "\n", {.sync = true});
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message(), "write " + path.string() + noSpace);
    EXPECT_EQ(read(path), first);

    disk.free();
    auto next = appendLine(path, "c\n");
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(read(path), first + "c\n");
    // `begin` is the offset at which the appended line starts, 4001 here. It equals the old size
    // because the file already ended in a newline and none had to be put in between.
    EXPECT_EQ(next->begin, first.size());
}

TEST(DurableWrites, ALineStartsOnALineOfItsOwnAndCanBeTakenBackWhileLast) {
    TempDir dir;
    const fs::path path = dir.path() / "history.jsonl";
    // The second line has no newline at its end, so an append that just added its bytes would glue
    // "next" to the broken text.
    ASSERT_TRUE(writeFileAtomic(path, "whole\ncut by a power fail"));
    auto line = appendLine(path, "next\n");
    ASSERT_TRUE(line);
    EXPECT_EQ(read(path), "whole\ncut by a power fail\nnext\n");

    // Taking the line back also removes the newline that was put in front of it: the file returns
    // to the exact bytes it had before the append, unfinished last line included.
    ASSERT_TRUE(takeBackLine(path, *line));
    EXPECT_EQ(read(path), "whole\ncut by a power fail");

    line = appendLine(path, "again\n");
    ASSERT_TRUE(line);
    // With "after" behind it, cutting the file at the start of "again" would lose a line that
    // belongs to another append, so the call has to refuse and leave the file as it is.
    ASSERT_TRUE(appendLine(path, "after\n"));
    EXPECT_FALSE(takeBackLine(path, *line));  // no longer the last line
    EXPECT_EQ(read(path), "whole\ncut by a power fail\nagain\nafter\n");
}

TEST(DurableWrites, AFolderAppearsWholeOrNotAtAll) {
    SmallDisk disk(diskBytes);
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    const fs::path root = disk.path();
    {
        // The inner scope ends the build object's life before the folder is looked at again, so
        // the checks after it also cover what its destructor does.
        auto build = FolderBuild::begin(root);
        ASSERT_TRUE(build);
        ASSERT_TRUE(build->addFile("main.lua", "-- one\n"));
        // Until finish() the content sits in root under the build's own name, and "1.0.0" does not
        // exist yet; a reader looking for the final name cannot meet a half-filled folder.
        EXPECT_EQ(names(root), (std::set<std::string>{build->path().filename().string()}));
        ASSERT_TRUE(build->finish("1.0.0"));
    }
    EXPECT_EQ(read(root / "1.0.0" / "main.lua"), "-- one\n");
    // The mask keeps the nine permission bits and drops set-id and sticky bits, which the test
    // does not care about.
    EXPECT_EQ(fs::status(root / "1.0.0").permissions() & fs::perms::all, fs::perms(0755));

    // Something already there is never replaced; the build goes with its object.
    {
        auto build = FolderBuild::begin(root);
        ASSERT_TRUE(build);
        ASSERT_TRUE(build->addFile("main.lua", "-- two\n"));
        Status finished = build->finish("1.0.0");
        ASSERT_FALSE(finished);
        // The error keeps its errno, so a caller can tell a name already taken from other
        // failures.
        EXPECT_EQ(finished.error().sysErrno(), EEXIST);
    }
    EXPECT_EQ(names(root), std::set<std::string>{"1.0.0"});

    // A build the full disk cuts short leaves nothing.
    disk.fill();
    const std::set<std::string> full = names(root);
    {
        auto build = FolderBuild::begin(root);
        // Starting a build still succeeds on the full disk; it is the file's content that finds no
        // room.
        ASSERT_TRUE(build);
        Status added = build->addFile("main.lua", std::string(10000, 'x'));
        ASSERT_FALSE(added);
        // Just the end of the message is compared, because the path in front of it contains the
        // build folder's own name.
        EXPECT_TRUE(added.error().message().ends_with("/main.lua" + noSpace)) << added.error().message();
    }
    EXPECT_EQ(names(root), full);
}

TEST(DurableWrites, AFolderSetAsideIsGoneFromItsNameAndItsDebrisIsCleared) {
    TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "2.0.0" / "assets");
    auto aside = setAside(root / "2.0.0");
    ASSERT_TRUE(aside) << aside.error().message();
    // The folder keeps its place in root but now carries the ".partial-" prefix, the mark by which
    // removePartialFolders() finds it below.
    EXPECT_EQ(names(root), std::set<std::string>{".partial-2.0.0"});

    fs::create_directories(root / "1.0.0");
    fs::create_directories(root / ".partial-Xy12ab" / "deep");
    // Clears both the folder set aside above and one with an arbitrary suffix and nested content,
    // while "1.0.0" stays. Work interrupted halfway can therefore be cleaned up later by name
    // alone.
    removePartialFolders(root);
    EXPECT_EQ(names(root), std::set<std::string>{"1.0.0"});
}

}  // namespace
}  // namespace kl
