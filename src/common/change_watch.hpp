#pragma once
// Change notices from the kernel (inotify) for files and folders that a cache depends on. The
// kernel queues a notice while it makes the change, so a reader that looks after a change has
// returned always finds its notice: nothing needs to be looked at on disk to know that nothing
// changed.
//
// Each watch says what it is told about: a folder's entries that appear, go or are renamed (not
// writes into them), or a file's content and attributes. A watch ends when what it watches goes
// away, or when it is removed.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/files/file_descriptor.hpp"

namespace kl {

class ChangeWatch {
public:
    // Without an inotify instance (the kernel's limit on them reached) every add fails, and a
    // cache built on this one keeps nothing.
    ChangeWatch();

    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    enum class Kind {
        folder,  // entries created, removed or renamed in the folder, and the folder itself going
        file,    // the file written to, truncated or its attributes changed
    };

    // Starts watching `path` (symbolic links followed) and returns the watch's id. Watching one
    // file or folder twice gives the same id. Fails when the path does not exist or is not of
    // the kind, and when the kernel's limit on watches is reached.
    [[nodiscard]] Result<int> add(const std::string& path, Kind kind);
    // Ends a watch; an id that has already ended is ignored.
    void remove(int id);

    struct Notice {
        int id;                 // the watch told
        std::string_view name;  // the entry of a folder it is about; empty when about the watched thing itself
        bool ended = false;     // the watch has ended: no further notices come with this id
    };
    // Reads every notice queued so far, without waiting, and passes each to `notice`. Returns
    // false when the kernel had to drop notices (its queue was full): anything may have changed.
    bool drain(const std::function<void(const Notice&)>& notice);

private:
    FileDescriptor fd_;
};

}  // namespace kl
