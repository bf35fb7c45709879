#pragma once
// What the logic summaries read from the disk, kept per logic folder for as long as the kernel
// reports no change to what it was read from: versions.yml, the folder's entries named
// versions.yml and the active version, and the active version folder's Hub-installed marker
// (change_watch.hpp). Listing many logics then reads nothing from the disk when nothing changed,
// and an edit still shows in the next answer, made by the service or by hand.
//
// A folder whose watches cannot be set (the kernel's limit on them reached, a folder shared
// through a link with another logic, versions.yml or the folder itself a symbolic link, whose
// target could change unseen) is read afresh for every summary instead.

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/change_watch.hpp"

namespace kl {

// What a logic's summary shows of its folder.
struct FolderSummary {
    std::string activeVersion;
    std::vector<std::string> versions;
    bool hubInstalled = false;
    std::string versionsError;  // why versions.yml cannot be used
};

class SummaryCache {
public:
    SummaryCache() = default;
    SummaryCache(const SummaryCache&) = delete;
    SummaryCache& operator=(const SummaryCache&) = delete;

    // A run of lookups that holds the cache, begun by taking in every change reported so far.
    class Lookup {
    public:
        // What the logic folder at `root` holds now. Valid until the Lookup ends.
        const FolderSummary& folder(const std::string& root);

    private:
        friend class SummaryCache;
        explicit Lookup(SummaryCache& cache);
        std::unique_lock<std::mutex> lock_;
        SummaryCache& cache_;
    };

    // Any thread.
    Lookup lookup() { return Lookup(*this); }

private:
    struct Entry {
        FolderSummary summary;
        bool fresh = false;     // nothing it was read from has changed since
        int folderWatch = -1;   // the logic folder
        int versionsWatch = -1;  // its versions.yml
        int activeWatch = -1;   // the active version's folder
    };

    void takeInChanges();
    void takeIn(const ChangeWatch::Notice& notice);
    void read(const std::string& root, Entry& entry);
    // Watches `path` for `entry` of `root`, in place of what `slot` watched; false when it cannot.
    bool watch(const std::string& root, int& slot, const std::string& path, ChangeWatch::Kind kind);
    void unwatch(int& slot);
    void forget(const std::string& root);

    std::mutex mu_;  // guards everything below
    ChangeWatch changes_;
    std::unordered_map<std::string, Entry> entries_;  // by logic folder
    std::unordered_map<int, std::string> owners_;     // the logic folder of each watch
};

}  // namespace kl
