// The summary cache must always give what the disk holds: every change to what a summary shows,
// however it is made (replaced whole, written in place at the same size, renamed, removed,
// through a link), shows in the next lookup.

#include "admin/summary_cache.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/files/files.hpp"
#include "support/temp_dir.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

// A file of this name in the active version's folder is what makes a summary show " hub".
const std::string marker = ".korvelund-module.json";

// Puts a summary into one line that the steps can compare, such as "1.0.1 hub of 1.0.0 1.0.1". An
// error takes the place of everything else.
std::string shown(const FolderSummary& folder) {
    if (!folder.versionsError.empty()) return "error: " + folder.versionsError;
    std::string text = folder.activeVersion + (folder.hubInstalled ? " hub" : "") + " of";
    for (const std::string& version : folder.versions) text += " " + version;
    return text;
}

// A new cache has nothing remembered, so this reads the disk. When both checks of a step fail, the
// expectation or the reading is off; when only the shared cache fails, it gave a stale answer.
std::string shownAfresh(const fs::path& root) {
    SummaryCache cache;
    auto lookup = cache.lookup();
    return shown(lookup.folder(root.string()));
}

// Not replaced whole: the file keeps its inode, and often its size.
void writeInPlace(const fs::path& path, std::string_view text) {
    // Truncating keeps the existing file instead of making a new one. The stream is closed when
    // the function returns, so the bytes are written before the next lookup.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void replaceWhole(const fs::path& path, std::string_view text) { ASSERT_TRUE(writeFileAtomic(path, text)); }

// The two texts differ in one digit of the active version and have the same length, so swapping
// them in place leaves the file size as it was.
const std::string active100 = "active: 1.0.0\nversions:\n  - version: 1.0.0\n  - version: 1.0.1\n";
const std::string active101 = "active: 1.0.1\nversions:\n  - version: 1.0.0\n  - version: 1.0.1\n";

// One change on disk and the line that every root must show after it. The change runs when walk
// reaches the step, not when the list is built.
struct Step {
    const char* change;
    std::function<void()> make;
    std::string shows;
};

// Applies the steps in order, looking up every logic folder in `roots` through one cache after
// each; the cache must show what the step expects, and so must a fresh read.
void walk(const std::vector<fs::path>& roots, const std::vector<Step>& steps) {
    // One cache lives through all the steps, so each lookup meets what the earlier ones left in
    // it. A new cache for each step could never be stale.
    SummaryCache cache;
    for (const Step& step : steps) {
        step.make();
        // The lookup is opened after the change and then serves all the roots of this step.
        auto lookup = cache.lookup();
        for (const fs::path& root : roots) {
            EXPECT_EQ(shown(lookup.folder(root.string())), step.shows) << step.change << " in " << root.filename();
            EXPECT_EQ(shownAfresh(root), step.shows) << step.change << " in " << root.filename();
        }
    }
}

// Each step works on the disk as the step before left it, so steps cannot be reordered or dropped
// without checking the expectations after them.
TEST(SummaryCache, ShowsEveryChangeOfALogicFolder) {
    TempDir tmp;
    const fs::path root = tmp.path() / "alerts";
    const fs::path versions = root / "versions.yml";
    // Only the active version needs a folder. With just 1.0.0 on disk, active 1.0.0 is fine
    // although 1.0.1 is listed too, while active 1.0.1 gives this error.
    const std::string noFolder101 = "error: invalid versions.yml: active version 1.0.1 has no directory";
    walk({root}, {
        {"no folder", [] {}, "error: no versions.yml"},
        {"a folder, no versions.yml", [&] { fs::create_directories(root / "1.0.0"); }, "error: no versions.yml"},
        {"versions.yml appears", [&] { replaceWhole(versions, active100); }, "1.0.0 of 1.0.0 1.0.1"},
        {"the same again", [] {}, "1.0.0 of 1.0.0 1.0.1"},
        {"the log and the store written", [&] {
             // These files sit beside versions.yml and change the folder's entries, but nothing
             // that a summary shows.
             writeInPlace(root / "logs.txt", "a line\n");
             fs::rename(root / "logs.txt", root / "logs.txt.1");
             writeInPlace(root / "store.db-wal", "pages");
         }, "1.0.0 of 1.0.0 1.0.1"},
        {"written in place, same size", [&] { writeInPlace(versions, active101); }, noFolder101},
        {"the active folder appears", [&] { fs::create_directories(root / "1.0.1"); }, "1.0.1 of 1.0.0 1.0.1"},
        {"its marker appears", [&] { writeInPlace(root / "1.0.1" / marker, "{}"); }, "1.0.1 hub of 1.0.0 1.0.1"},
        {"its marker goes", [&] { fs::remove(root / "1.0.1" / marker); }, "1.0.1 of 1.0.0 1.0.1"},
        {"replaced whole", [&] { replaceWhole(versions, active100); }, "1.0.0 of 1.0.0 1.0.1"},
        {"the active folder renamed away", [&] { fs::rename(root / "1.0.0", root / "old"); },
         "error: invalid versions.yml: active version 1.0.0 has no directory"},
        {"and back", [&] { fs::rename(root / "old", root / "1.0.0"); }, "1.0.0 of 1.0.0 1.0.1"},
        {"truncated", [&] { fs::resize_file(versions, 0); },
         "error: invalid versions.yml: versions list is empty"},
        {"written in place again", [&] { writeInPlace(versions, active101); }, "1.0.1 of 1.0.0 1.0.1"},
        {"removed", [&] { fs::remove(versions); }, "error: no versions.yml"},
        {"renamed in", [&] {
             // The text is written under another name first, so versions.yml appears complete
             // through the rename alone.
             writeInPlace(root / "next.yml", active100);
             fs::rename(root / "next.yml", versions);
         }, "1.0.0 of 1.0.0 1.0.1"},
        {"the whole folder removed", [&] { fs::remove_all(root); }, "error: no versions.yml"},
        {"and made again", [&] {
             // The path is the same but the folder is a new one, so nothing remembered about the
             // removed folder may be used. 1.0.0 is not made again and is still listed.
             fs::create_directories(root / "1.0.1");
             replaceWhole(versions, active101);
         }, "1.0.1 of 1.0.0 1.0.1"},
    });
}

// Links could change what a folder shows without a change the watches see; the cache reads
// such folders afresh, and tells apart two logics whose active versions are one folder.
TEST(SummaryCache, ShowsChangesBehindLinks) {
    TempDir tmp;
    const fs::path shared = tmp.path() / "shared";
    const fs::path one = tmp.path() / "one";
    const fs::path two = tmp.path() / "two";
    const fs::path linked = tmp.path() / "linked";
    // Both logics reach the same folder through their own 1.0.0 link, so one marker written there
    // has to show in both.
    for (const fs::path& root : {one, two}) {
        fs::create_directories(root);
        replaceWhole(root / "versions.yml", active100);
        fs::create_directories(shared);
        fs::create_directory_symlink(shared, root / "1.0.0");
    }
    walk({one, two}, {
        {"a shared active folder", [] {}, "1.0.0 of 1.0.0 1.0.1"},
        {"its marker appears", [&] { writeInPlace(shared / marker, "{}"); }, "1.0.0 hub of 1.0.0 1.0.1"},
        {"its marker goes", [&] { fs::remove(shared / marker); }, "1.0.0 of 1.0.0 1.0.1"},
    });

    // Prepares two targets that show different things. The marker in one lies in 1.0.1, which is
    // not active, so no " hub" shows. two now names 1.0.1 as active but has no such folder, so it
    // shows the error.
    fs::create_directories(one / "1.0.1");
    writeInPlace(one / "1.0.1" / marker, "{}");
    replaceWhole(two / "versions.yml", active101);
    walk({linked}, {
        {"a linked logic folder", [&] { fs::create_directory_symlink(one, linked); }, "1.0.0 of 1.0.0 1.0.1"},
        {"the link pointed elsewhere", [&] {
             // Removing a symlink takes away the link only, so the folder one stays whole for the
             // later steps.
             fs::remove(linked);
             fs::create_directory_symlink(two, linked);
         }, "error: invalid versions.yml: active version 1.0.1 has no directory"},
        {"a linked versions.yml", [&] {
             fs::remove(linked);
             fs::create_directories(linked);
             fs::create_directory_symlink(shared, linked / "1.0.0");
             // Only the file is linked; version folders are still looked for in linked itself.
             // When the target later switches to 1.0.1, the result is an error although one has a
             // 1.0.1 folder.
             fs::create_symlink(one / "versions.yml", linked / "versions.yml");
         }, "1.0.0 of 1.0.0 1.0.1"},
        {"its target written in place", [&] { writeInPlace(one / "versions.yml", active101); },
         "error: invalid versions.yml: active version 1.0.1 has no directory"},
    });
}

}  // namespace
}  // namespace kl
